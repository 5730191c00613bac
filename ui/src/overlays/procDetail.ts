// Pure logic of the process-detail drawer.
import { fmtBytes } from '../lib/format';
import type { ProcNode } from '../lib/types';

export type { ProcNode, ProcView } from '../lib/types';

export const SERIES_CAP = 90;
export const HOUR_MS = 3_600_000;
export const GROWTH_MIN = 100 * 1024 * 1024;
export const GROWTH_DANGER = 1024 * 1024 * 1024;
export const CHILDREN_SHOWN = 200;

/** Appends a value, keeping the last `cap`. */
export function pushCapped(series: readonly (number | null)[], v: number | null, cap = SERIES_CAP): (number | null)[] {
  const out = [...series, v];
  return out.length > cap ? out.slice(out.length - cap) : out;
}

/** The memory values of the minute trend at most one hour old. */
export function hourMem(longHistory: readonly [number, number | null, number][], now: number): number[] {
  return longHistory.filter(([ts]) => now - ts <= HOUR_MS).map(([, , mem]) => mem);
}

/** Shown only with 10 or more values in the hour. */
export const showsHourChart = (values: readonly number[]) => values.length >= 10;

/** The growth tag: current memory over the hour's smallest value. */
export function growthTag(values: readonly number[], current: number | null | undefined) {
  if (!showsHourChart(values) || current === null || current === undefined) return null;
  const growth = current - Math.min(...values);
  if (!(growth > GROWTH_MIN)) return null;
  return { text: `涨了 ${fmtBytes(growth)}`, danger: growth > GROWTH_DANGER };
}

// Everything outside this set is quoted, so a pasted command runs exactly
// the argument list shown (`;`, `&`, `|`, backticks, globs, ...).
const SAFE_ARG = /^[A-Za-z0-9_@%+=:,./-]+$/;

export function quoteArg(a: string): string {
  if (SAFE_ARG.test(a)) return a;
  return `'${a.replace(/'/g, `'\\''`)}'`;
}

export const commandText = (cmd: readonly string[]) => cmd.map(quoteArg).join(' ');

/** The port after the last ":" of an address; 0 when there is none. */
export function portOf(addr: string): number {
  const i = addr.lastIndexOf(':');
  if (i < 0) return 0;
  const s = addr.slice(i + 1);
  return /^\d+$/.test(s) && Number(s) <= 65535 ? Number(s) : 0;
}

export const protoOf = (proto: string) => (proto.toUpperCase() === 'UDP' ? 'UDP' : 'TCP');

/** The chain from the root down to the direct parent. */
export const rootFirst = (parents: readonly ProcNode[]) => [...parents].reverse();
