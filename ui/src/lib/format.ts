// Display texts for sizes, rates, percents, ages and clock times.
const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;
export const GiB = GB;
export const MiB = MB;

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function fmtBytes(v: number | null | undefined, d = 1): string {
  const x = num(v);
  if (x <= 0) return '0 B';
  if (x >= GB) return `${(x / GB).toFixed(d)} GB`;
  if (x >= MB) return `${(x / MB).toFixed(x >= 100 * MB ? 0 : d)} MB`;
  if (x >= KB) return `${(x / KB).toFixed(0)} KB`;
  return `${x} B`;
}

export function fmtRate(v: number | null | undefined): string {
  return num(v) > 0 ? `${fmtBytes(v)}/s` : '';
}

export function fmtPercent(v: number | null | undefined, d = 0): string {
  return `${num(v).toFixed(d)}%`;
}

function split(t: number, now: number) {
  const s = Math.max(0, Math.floor(now / 1000 - t));
  return {
    d: Math.floor(s / 86400),
    h: Math.floor((s % 86400) / 3600),
    m: Math.floor((s % 3600) / 60),
    s: s % 60,
  };
}

/** Age of a time in epoch seconds, `now` in ms. */
export function fmtSince(t: number | null | undefined, now = Date.now()): string {
  if (!t) return '';
  const a = split(t, now);
  if (a.d > 0) return `${a.d} 天 ${a.h} 小时`;
  if (a.h > 0) return `${a.h} 小时 ${a.m} 分`;
  if (a.m > 0) return `${a.m} 分钟`;
  return `${a.s} 秒`;
}

export function fmtSinceShort(t: number | null | undefined, now = Date.now()): string {
  if (!t) return '';
  const a = split(t, now);
  if (a.d > 0) return a.h ? `${a.d} 天 ${a.h} 时` : `${a.d} 天`;
  if (a.h > 0) return a.m ? `${a.h} 时 ${a.m} 分` : `${a.h} 时`;
  if (a.m > 0) return `${a.m} 分`;
  return `${a.s} 秒`;
}

const p2 = (n: number) => String(n).padStart(2, '0');

/** Clock time of a ms timestamp, with the date in front unless it is today. */
export function fmtClock(ms: number, now = Date.now()): string {
  const t = new Date(ms);
  const n = new Date(now);
  const clock = `${p2(t.getHours())}:${p2(t.getMinutes())}:${p2(t.getSeconds())}`;
  const today = t.getFullYear() === n.getFullYear() && t.getMonth() === n.getMonth() && t.getDate() === n.getDate();
  return today ? clock : `${t.getMonth() + 1}月${t.getDate()}日 ${clock}`;
}

/** Date and time of epoch seconds. */
export function fmtDateTime(t: number | null | undefined): string {
  if (!t) return '';
  const d = new Date(t * 1000);
  return `${d.getFullYear()}-${p2(d.getMonth() + 1)}-${p2(d.getDate())} ${p2(d.getHours())}:${p2(d.getMinutes())}`;
}

export const pressureWords: Record<number, string> = { 1: '正常', 2: '警告', 4: '严重' };
export const thermalWords: Record<number, string> = {
  0: '正常',
  1: '有点热',
  2: '很热，开始降速',
  3: '太热，明显降速',
  4: '太热，明显降速',
};
export const pressureWord = (level: number) => pressureWords[level] ?? String(level);
