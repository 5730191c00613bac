// Chart series of the overview's trend cards.
import type { Point } from '../../lib/types';

export type Range = '10m' | '1h' | '24h';
export const RANGES: { id: Range; label: string; slots: number }[] = [
  { id: '10m', label: '10 分钟', slots: 300 },
  { id: '1h', label: '1 小时', slots: 60 },
  { id: '24h', label: '24 小时', slots: 1440 },
];
export const slotsOf = (r: Range) => RANGES.find((x) => x.id === r)!.slots;
export const readRange = (v: string | null): Range => (v === '1h' || v === '24h' ? v : '10m');

/** Minute points placed on a fixed grid ending at the current minute; gaps are null. */
export function minuteSeries(points: readonly Point[], slots: number, nowMs: number): (Point | null)[] {
  const out: (Point | null)[] = new Array(slots).fill(null);
  const cur = Math.floor(nowMs / 60_000);
  for (const p of points) {
    const i = slots - 1 - (cur - Math.floor(p.ts / 60_000));
    if (i >= 0 && i < slots) out[i] = p;
  }
  return out;
}

/** The "recorded so far" note, or '' when 90 % of the slots are filled. */
export function coverageNote(series: readonly (Point | null)[]): string {
  const filled = series.filter(Boolean).length;
  if (filled >= series.length * 0.9) return '';
  const f = filled >= 60 ? `${(filled / 60).toFixed(1)} 小时` : `${filled} 分钟`;
  return `已记 ${f}，空白是电脑睡着或没开`;
}
