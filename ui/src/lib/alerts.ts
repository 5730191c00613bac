// Grouping of repeated alerts for display, and merging of alert lists.
import type { AlertEvent } from './types';

const TWO_HOURS = 7_200_000;

export function alertGroupKey(a: AlertEvent): string | null {
  if (a.ruleId === 'auto') return null;
  if (a.pid !== null && a.pid !== undefined) return `${a.ruleId}|p${a.pid}`;
  if (a.app) return `${a.ruleId}|a${a.app}`;
  return `${a.ruleId}|-`;
}

export interface AlertGroup {
  key: string;
  last: AlertEvent;
  items: AlertEvent[];
  earliest: number;
}

/** Groups a newest-first list; a group spans at most two hours between neighbours. */
export function groupAlerts(list: readonly AlertEvent[]): AlertGroup[] {
  const out: AlertGroup[] = [];
  const byKey = new Map<string, AlertGroup>();
  // Twin alerts (same rule, time and title) can sit in a stored list; each
  // group still needs a key of its own to be drawn.
  const used = new Set<string>();
  for (const a of list) {
    const key = alertGroupKey(a);
    const g = key !== null ? byKey.get(key) : undefined;
    if (g && g.earliest - a.ts <= TWO_HOURS) {
      g.items.push(a);
      g.earliest = a.ts;
      continue;
    }
    let gk = `${key ?? 'auto'}|${a.ts}|${a.title}`;
    for (let n = 2; used.has(gk); n++) gk = `${key ?? 'auto'}|${a.ts}|${a.title}|${n}`;
    used.add(gk);
    const ng: AlertGroup = { key: gk, last: a, items: [a], earliest: a.ts };
    out.push(ng);
    if (key !== null) byKey.set(key, ng);
  }
  return out;
}

/** Identity of one raised alert; the same alert can reach a page twice. */
export const alertId = (a: AlertEvent) => `${a.ts}\u0000${a.ruleId}\u0000${a.pid ?? ''}\u0000${a.title}`;

/**
 * Puts `fresh` (newest first) in front of `list`, leaving out alerts that are
 * already there. Returns the new list and how many were added.
 */
export function mergeAlerts(list: AlertEvent[], fresh: readonly AlertEvent[], cap = 500) {
  const seen = new Set(list.map(alertId));
  const added: AlertEvent[] = [];
  for (const a of fresh) {
    const id = alertId(a);
    if (seen.has(id)) continue;
    seen.add(id);
    added.push(a);
  }
  return { list: added.concat(list).slice(0, cap), added: added.length };
}
