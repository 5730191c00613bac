// Figures and words of the network page: per-process and per-app lines,
// their search, filter and order, and where a connection's peer is.
import { fmtBytes } from '../../lib/format';
import type { NetRow, NetList, NetConn } from '../../lib/types';

export type { NetRow, NetList, NetConn } from '../../lib/types';

export interface NetLine {
  key: string;
  pid: number | null;
  name: string;
  sub: string;
  exe: string;
  rx: number;
  tx: number;
  rxToday: number;
  txToday: number;
}

export type NetMode = 'app' | 'proc';
export type NetSort = 'rx' | 'tx' | 'rxToday' | 'txToday' | null;

/** What an app without a name is listed as, so its row is never blank. */
export const NO_APP_NAME = '其他进程';
export const appLabel = (app: string) => (app.trim() === '' ? NO_APP_NAME : app);

const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

function procLines(list: NetList): NetLine[] {
  return list.rows.map((r) => ({
    key: `pid:${r.pid}`,
    pid: r.pid,
    name: r.name || `进程 ${r.pid}`,
    sub: r.app !== r.name ? appLabel(r.app) : '',
    exe: r.exe,
    rx: n(r.rxRate),
    tx: n(r.txRate),
    rxToday: n(r.rxToday),
    txToday: n(r.txToday),
  }));
}

function appLines(list: NetList): NetLine[] {
  const groups = new Map<string, NetRow[]>();
  for (const r of list.rows) {
    const g = groups.get(r.app);
    if (g) g.push(r);
    else groups.set(r.app, [r]);
  }
  for (const app of Object.keys(list.apps ?? {})) if (!groups.has(app)) groups.set(app, []);
  const lines: NetLine[] = [];
  for (const [app, rows] of groups) {
    const moving = rows.filter((r) => n(r.rxRate) + n(r.txRate) > 0).length;
    const bundled = rows.find((r) => r.exe.includes('.app/'));
    const today = list.apps?.[app] ?? [0, 0];
    lines.push({
      key: `app:${app}`,
      pid: null,
      name: appLabel(app),
      sub: moving > 1 ? `${moving} 个进程在收发` : '',
      exe: (bundled ?? rows.find((r) => r.exe))?.exe ?? '',
      rx: rows.reduce((a, r) => a + n(r.rxRate), 0),
      tx: rows.reduce((a, r) => a + n(r.txRate), 0),
      rxToday: n(today[0]),
      txToday: n(today[1]),
    });
  }
  return lines;
}

export function netLines(
  list: NetList | null,
  mode: NetMode,
  search: string,
  showAll: boolean,
  sort: NetSort,
): NetLine[] {
  if (!list) return [];
  let lines = mode === 'app' ? appLines(list) : procLines(list);
  const q = search.trim().toLowerCase();
  if (q)
    lines = lines.filter(
      (l) =>
        l.name.toLowerCase().includes(q) ||
        l.sub.toLowerCase().includes(q) ||
        (l.pid !== null && String(l.pid).includes(q)),
    );
  if (!showAll) lines = lines.filter((l) => l.rx + l.tx + l.rxToday + l.txToday > 0);
  const key = (l: NetLine) => (sort ? l[sort] : l.rx + l.tx);
  return lines.sort((a, b) => key(b) - key(a) || b.rxToday + b.txToday - (a.rxToday + a.txToday));
}

/** Totals of the header: rates over the rows, today's bytes over the apps. */
export function netTotals(list: NetList | null) {
  const t = { rx: 0, tx: 0, rxToday: 0, txToday: 0 };
  if (!list) return t;
  for (const r of list.rows) {
    t.rx += n(r.rxRate);
    t.tx += n(r.txRate);
  }
  for (const [rx, tx] of Object.values(list.apps ?? {})) {
    t.rxToday += n(rx);
    t.txToday += n(tx);
  }
  return t;
}

/** A rate cell: shown from 1 KB/s on. */
export const rateCell = (v: number) => (v >= 1024 ? `${fmtBytes(v)}/s` : '');
export const todayCell = (v: number) => (v > 0 ? fmtBytes(v) : '');

/** The host of an address: its ":port" and brackets taken off; an IPv4
 * address carried in IPv6 ("::ffff:a.b.c.d") as that IPv4 address. */
export function hostOf(addr: string): string {
  let a = addr.trim();
  if (a.startsWith('[')) {
    const end = a.indexOf(']');
    a = end >= 0 ? a.slice(1, end) : a.slice(1);
  } else {
    const i = a.lastIndexOf(':');
    if (i >= 0 && a.indexOf(':') === i) a = a.slice(0, i);
  }
  const mapped = /^::ffff:(\d+\.\d+\.\d+\.\d+)$/i.exec(a);
  return mapped ? mapped[1] : a;
}

export function placeWord(addr: string): string {
  const h = hostOf(addr).toLowerCase();
  if (h === '' || h === '*') return '';
  if (h.startsWith('127.') || h.startsWith('localhost') || h === '::1') return '本机';
  const v4 = /^(\d+)\.(\d+)\./.exec(h);
  if (v4) {
    const [a, b] = [Number(v4[1]), Number(v4[2])];
    if (a === 10 || (a === 192 && b === 168) || (a === 172 && b >= 16 && b <= 31) || (a === 169 && b === 254))
      return '局域网';
  }
  if (h.startsWith('fe80:') || h.startsWith('fd')) return '局域网';
  return '外网';
}

/** The footer's start of today's count: local hours and minutes, or "--". */
export function sinceClock(since: number | null | undefined): string {
  if (!since || !Number.isFinite(since)) return '--';
  const d = new Date(since);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

/** Connections with a peer first (as the core orders them). */
export const connPeer = (c: NetConn) => (c.remote ? c.remote : c.local);

/** `lines` in the order of `keys` (the order on screen), lines new since
 * then after them in their own order; lines gone since then are dropped. */
export function keepOrder(keys: readonly string[], lines: readonly NetLine[]): NetLine[] {
  const at = new Map(keys.map((k, i) => [k, i]));
  const known = lines.filter((l) => at.has(l.key)).sort((a, b) => at.get(a.key)! - at.get(b.key)!);
  return known.concat(lines.filter((l) => !at.has(l.key)));
}
