// Geometry and figures of the replay page: the 24 h chart, span selection and
// the per-app table of a span.
import type { Mark, Minute, Point, Proc } from '../../lib/types';

export type { Mark, MinuteTop, Minute } from '../../lib/types';

export const MIN = 60_000;
export const DAY = 24 * 60 * MIN;
export const CHART_W = 1000;
export const CHART_H = 150;

export interface Span {
  from: number;
  to: number;
}

/** Spans are whole milliseconds: the core takes them as unsigned integers. */
const span = (from: number, to: number): Span => ({ from: Math.round(from), to: Math.round(to) });

export const markSpan = (ts: number): Span => span(ts - 6 * MIN, ts + 2 * MIN);

/** Around the newest mark, or the last 30 minutes without marks. */
export function initialSpan(marks: readonly Mark[], now: number): Span {
  if (marks.length) return markSpan(Math.max(...marks.map((m) => m.ts)));
  return span(now - 30 * MIN, now);
}

/** A release less than 2 minutes from the anchor is a click: 5 minutes either side. */
export function selectSpan(anchor: number, release: number): Span {
  if (Math.abs(release - anchor) < 2 * MIN) return span(release - 5 * MIN, release + 5 * MIN);
  return span(Math.min(anchor, release), Math.max(anchor, release));
}

/** The time under a pointer at `frac` (0..1, clamped) of the chart's width. */
export function timeAt(frac: number, now: number): number {
  const f = Number.isFinite(frac) ? Math.min(1, Math.max(0, frac)) : 0;
  return now - DAY + f * DAY;
}

export const xOf = (ts: number, now: number) => ((ts - (now - DAY)) / DAY) * CHART_W;
export const yOf = (v: number) => 146 - (Math.min(100, Math.max(0, Number(v) || 0)) / 100) * 140;

/** Line paths of one series; points more than 3 minutes apart are not joined. */
export function seriesPaths(points: readonly Point[], key: 'cpu' | 'mem', now: number): string[] {
  const out: string[] = [];
  let cur: string[] = [];
  let last = -Infinity;
  for (const p of points) {
    if (p.ts < now - DAY || p.ts > now) continue;
    if (p.ts - last >= 3 * MIN && cur.length) {
      out.push(cur.join(''));
      cur = [];
    }
    cur.push(`${cur.length ? 'L' : 'M'}${xOf(p.ts, now).toFixed(1)},${yOf(p[key]).toFixed(1)}`);
    last = p.ts;
  }
  if (cur.length) out.push(cur.join(''));
  return out;
}

/** Full local hours inside the window whose hour is a multiple of 3. */
export function hourTicks(now: number): { ts: number; label: string }[] {
  const out: { ts: number; label: string }[] = [];
  const d = new Date(now - DAY);
  d.setMinutes(0, 0, 0);
  if (d.getTime() < now - DAY) d.setHours(d.getHours() + 1);
  for (; d.getTime() <= now; d.setHours(d.getHours() + 1)) {
    if (d.getHours() % 3 === 0) out.push({ ts: d.getTime(), label: `${d.getHours()}:00` });
  }
  return out;
}

const p2 = (n: number) => String(n).padStart(2, '0');
export function hhmm(ms: number): string {
  const d = new Date(ms);
  return `${p2(d.getHours())}:${p2(d.getMinutes())}`;
}

export interface SpanSummary {
  n: number;
  cpu: number;
  mem: number;
  swap: number;
  stalls: number;
}

export function summarize(mins: readonly Minute[]): SpanSummary {
  const n = mins.length;
  return {
    n,
    cpu: n ? mins.reduce((a, m) => a + m.cpu, 0) / n : 0,
    mem: n ? Math.max(...mins.map((m) => m.mem)) : 0,
    swap: n ? Math.max(...mins.map((m) => m.swap)) : 0,
    stalls: mins.filter((m) => m.marks?.length).length,
  };
}

export interface AppRow {
  app: string;
  names: string[];
  cpu: number;
  mem: number;
}

/** Per app over the span: mean CPU across its minutes, and its largest minute of memory. */
export function appRows(mins: readonly Minute[], by: 'cpu' | 'mem', limit = 20): AppRow[] {
  const rows = new Map<string, AppRow>();
  for (const m of mins) {
    const memThisMinute = new Map<string, number>();
    for (const t of m.top ?? []) {
      const key = t.app || t.name;
      let r = rows.get(key);
      if (!r) {
        r = { app: key, names: [], cpu: 0, mem: 0 };
        rows.set(key, r);
      }
      r.cpu += t.cpu;
      memThisMinute.set(key, (memThisMinute.get(key) ?? 0) + t.mem);
      if (t.name && t.name !== key && !r.names.includes(t.name)) r.names.push(t.name);
    }
    for (const [key, v] of memThisMinute) {
      const r = rows.get(key)!;
      if (v > r.mem) r.mem = v;
    }
  }
  const n = Math.max(1, mins.length);
  const out = [...rows.values()].map((r) => ({ ...r, cpu: r.cpu / n }));
  out.sort((a, b) => b[by] - a[by]);
  return out.slice(0, limit);
}

/** The executable standing for an app: a running process of it, preferably in an app bundle. */
export function appExe(procs: readonly Proc[], app: string): string | null {
  const mine = procs.filter((p) => (p.app || p.name) === app && p.exe);
  return (mine.find((p) => p.exe.includes('.app/')) ?? mine[0])?.exe ?? null;
}
