// Pure logic of the app-breakdown drawer.
import { fmtBytes, fmtPercent } from '../lib/format';
import type { BreakdownItem } from '../lib/types';

export type { BreakdownItem, BreakdownGroup, TabInfo, BreakdownSection, Breakdown } from '../lib/types';

export function kindWord(kind: string): string {
  if (kind === 'vscode') return '按窗口';
  if (kind === 'chromium') return '按进程类型';
  return '按进程';
}

export const groupKey = (section: number, key: string) => `${section}:${key}`;

/** A CPU figure worth showing: at least 0.5 %. */
export const cpuText = (cpu: number | null | undefined) => ((cpu ?? 0) >= 0.5 ? fmtPercent(cpu, 1) : '');

export function dotClass(kind: string): 'accent' | 'ok' | 'plain' {
  if (kind === 'window' || kind === 'tabs') return 'accent';
  if (kind === 'term') return 'ok';
  return 'plain';
}

/** "{n} 个进程", then the three roles holding the most memory when there are several. */
export function groupLine(items: readonly BreakdownItem[]): string {
  const byRole = new Map<string, number>();
  for (const i of items) byRole.set(i.role, (byRole.get(i.role) ?? 0) + i.mem);
  let line = `${items.length} 个进程`;
  if (byRole.size > 1) {
    const top = [...byRole.entries()].sort((a, b) => b[1] - a[1]).slice(0, 3);
    line += ' · ' + top.map(([role, mem]) => `${role} ${fmtBytes(mem, 0)}`).join(' · ');
  }
  return line;
}

/** The group's share of the section's memory as a bar width in percent, at least 2. */
export function barWidth(groupMem: number, sectionMem: number): number {
  return Math.max(2, Math.min(100, (groupMem / Math.max(1, sectionMem)) * 100));
}

export const indentPx = (depth: number) => 34 + 14 * Math.min(depth, 6);

/** The host of a web address, else the scheme, else the first 40 characters. */
export function siteOf(url: string): string {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return [...url].slice(0, 40).join('');
  }
  if (u.protocol === 'http:' || u.protocol === 'https:') return u.host;
  return u.protocol.replace(/:$/, '');
}

/** The role, plus " · {name}" when the role does not already say it. */
export const itemLabel = (i: BreakdownItem) => (i.name && !i.role.includes(i.name) ? `${i.role} · ${i.name}` : i.role);
