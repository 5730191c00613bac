// Words and figures of the weekly report page.
import { fmtBytes, fmtPercent, MiB } from '../../lib/format';
import type { WeekTotals, ReportDay } from '../../lib/types';

export type { WeekTotals, ReportDay, ReportApp, WeeklyReport } from '../../lib/types';

export const WEEKDAYS = ['周一', '周二', '周三', '周四', '周五', '周六', '周日'];

export function fmtDuration(minutes: number): string {
  const t = Math.max(0, Math.round(Number(minutes) || 0));
  if (t >= 60) {
    const h = Math.floor(t / 60);
    const m = t % 60;
    return m ? `${h} 时 ${m} 分` : `${h} 时`;
  }
  return `${t} 分`;
}

export const weekWord = (back: number) => (back === 0 ? '本周' : back === 1 ? '上周' : `${back} 周前`);

function parts(d: string): { y: number; m: number; d: number } | null {
  const r = /^(\d{4})-(\d{2})-(\d{2})$/.exec(d ?? '');
  return r ? { y: Number(r[1]), m: Number(r[2]), d: Number(r[3]) } : null;
}

export function rangeText(from: string, to: string, back: number): string {
  const a = parts(from);
  const b = parts(to);
  if (!a || !b) return `（${weekWord(back)}）`;
  const end = a.y === b.y && a.m === b.m ? `${b.d} 日` : `${b.m} 月 ${b.d} 日`;
  return `${a.m} 月 ${a.d} 日 – ${end}（${weekWord(back)}）`;
}

export function verdict(total: WeekTotals, days: readonly ReportDay[]): string {
  if (total.stalls <= 0) {
    return total.mem < 75
      ? '这周电脑挺顺，一次没卡。'
      : `这周没卡过，不过内存平均用到 ${fmtPercent(total.mem)}，有点满。`;
  }
  let best = -1;
  days.forEach((d, i) => {
    if (best < 0 || d.stalls > days[best].stalls) best = i;
  });
  const day = best >= 0 ? (WEEKDAYS[best] ?? '') : '';
  const n = best >= 0 ? days[best].stalls : 0;
  return `这周卡过 ${total.stalls} 分钟，${day}最多（${n} 分钟）。去「卡顿回放」能看到那时候谁在占。`;
}

export type Tone = 'good' | 'bad' | '';

/**
 * One value against last week's. `unit` picks the "about the same" limit and
 * the amount's wording; `moreIsGood` the colour.
 */
export function compare(
  cur: number,
  prev: number,
  unit: 'bytes' | 'pct' | 'mins',
  moreIsGood: boolean,
): { text: string; tone: Tone } {
  const d = (Number(cur) || 0) - (Number(prev) || 0);
  const limit = unit === 'bytes' ? MiB : 1;
  if (Math.abs(d) < limit) return { text: '和上周差不多', tone: '' };
  const a = Math.abs(d);
  const amount =
    unit === 'bytes' ? fmtBytes(a) : unit === 'pct' ? `${Math.round(a)} 个百分点` : `${Math.round(a)} 分钟`;
  const more = d > 0;
  const tone: Tone = moreIsGood ? (more ? 'good' : '') : more ? 'bad' : 'good';
  return { text: `比上周${more ? '多' : '少'} ${amount}`, tone };
}

export const coreHours = (cpuSum: number) => cpuSum / 100 / 60;
export const fmtCoreHours = (h: number) => (h >= 10 ? h.toFixed(0) : h.toFixed(1));

/** Today's local date in the report's form. */
export function localDay(ms = Date.now()): string {
  const d = new Date(ms);
  const p2 = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p2(d.getMonth() + 1)}-${p2(d.getDate())}`;
}
