// Records and words of the disk page; the page itself is Disk.svelte.
import { fmtBytes } from '../../lib/format';
import type { Volume, DiskInfo, DiskItem, DiskNode, BigFile, DiskView } from '../../lib/types';
import { w } from '../../lib/words';

export type { Volume, DiskInfo, DiskItem, DiskItemEvent, DiskNode, BigFile, DiskView } from '../../lib/types';

export interface Root {
  label: string;
  path: string;
}

export const HOME_ROOT = '~';
/** Where installed programs live on this system. */
export const APPS_ROOT = '/usr';
export const SWAP_WARN = 20 * 1024 ** 3;

/** Home, the programs, then every external volume by its name. */
export function rootsOf(info: DiskInfo | null): Root[] {
  const out: Root[] = [
    { label: '家目录', path: HOME_ROOT },
    { label: '应用程序', path: APPS_ROOT },
  ];
  for (const v of info?.volumes ?? []) if (!v.internal) out.push({ label: v.name, path: v.mount });
  return out;
}

export const joinPath = (dir: string, name: string) => (dir.endsWith('/') ? dir + name : `${dir}/${name}`);

/** `path` equals `base` or lies below it, whole components compared. */
export function within(path: string, base: string): boolean {
  if (!base) return false;
  if (path === base) return true;
  return path.startsWith(base.endsWith('/') ? base : `${base}/`);
}

/** A path relative to `dir` when it lies inside it; else the path itself. */
export function relPath(path: string, dir: string): string {
  return dir && path !== dir && within(path, dir) ? path.slice(dir.endsWith('/') ? dir.length : dir.length + 1) : path;
}

/** The folders external volumes are mounted in, which the core's Trash rule accepts below, as it does the home folder. */
const VOLUME_FOLDERS = ['/Volumes', '/media', '/run/media', '/mnt'];

/** Whether the core will move `path` to the Trash: strictly inside the home folder or a folder of external volumes. */
export function trashAllowed(path: string, home: string | null): boolean {
  if (path.split('/').includes('..')) return false;
  return [home ?? '', ...VOLUME_FOLDERS].some((base) => base !== '' && path !== base && within(path, base));
}

/** The view after `file` went to the Trash: its row gone, and its size out of the folder total and of the entry that held it. */
export function afterTrash(view: DiskView, file: BigFile): DiskView {
  const big = view.big.filter((b) => b.path !== file.path);
  const n = view.node;
  if (!n || file.path === view.path || !within(file.path, view.path)) return { ...view, big };
  const first = relPath(file.path, view.path).split('/')[0];
  const less = (x: number) => Math.max(0, x - file.size);
  const held = n.items.some((i) => i.name === first);
  const items = n.items.map((i) => (i.name === first ? { ...i, size: less(i.size) } : i));
  // Largest first again; equal sizes keep their order (a stable sort).
  items.sort((a, b) => b.size - a.size);
  const restSize = !held && n.restCount > 0 ? less(n.restSize) : n.restSize;
  return { ...view, big, node: { ...n, size: less(n.size), items, restSize } };
}

export interface Crumb {
  label: string;
  path: string;
}

/** The root's label, then each folder below the root down to `current`. */
export function crumbs(root: Root, current: string, home: string | null): Crumb[] {
  const base = root.path === HOME_ROOT ? home : root.path;
  if (!base || !within(current, base)) return current ? [{ label: current, path: current }] : [];
  const out: Crumb[] = [{ label: root.label, path: base }];
  let at = base;
  for (const part of relPath(current, base).split('/')) {
    if (!part || current === base) continue;
    at = joinPath(at, part);
    out.push({ label: part, path: at });
  }
  return out;
}

/** What the list shows: streamed items while a measurement runs, else the node's. */
export function listing(measuring: boolean, streamed: readonly DiskItem[], node: DiskNode | null) {
  if (measuring && streamed.length) {
    const items = [...streamed].sort((a, b) => b.size - a.size);
    return { items, total: items.reduce((a, i) => a + i.size, 0) };
  }
  return { items: node?.items ?? [], total: node?.size ?? 0 };
}

const p2 = (n: number) => String(n).padStart(2, '0');

/** "{d} 天 {h} 时" with whole days, else "{h} 时 {m} 分". */
export function uptime(bootTime: number, nowMs = Date.now()): string {
  const s = Math.max(0, Math.floor(nowMs / 1000 - bootTime));
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  return d > 0 ? `${d} 天 ${h} 时` : `${h} 时 ${m} 分`;
}

/** A modification date in epoch seconds as "2025-03-07". */
export function fmtDay(secs: number): string {
  const d = new Date(secs * 1000);
  return `${d.getFullYear()}-${p2(d.getMonth() + 1)}-${p2(d.getDate())}`;
}

/** The hour and minute of a measurement. */
export function fmtHm(ms: number): string {
  const d = new Date(ms);
  return `${p2(d.getHours())}:${p2(d.getMinutes())}`;
}

export function headVolume(info: DiskInfo | null): Volume | null {
  const vs = info?.volumes ?? [];
  return vs.find((v) => v.internal) ?? vs[0] ?? null;
}

export function headText(info: DiskInfo | null): string {
  const v = headVolume(info);
  return v ? `${v.name}还剩 ${fmtBytes(v.free, 0)} / 共 ${fmtBytes(v.total, 0)}` : '';
}

export const lowSpace = (v: Volume) => v.total > 0 && v.free / v.total < 0.1;
export const usedShare = (v: Volume) => (v.total > 0 ? Math.min(1, Math.max(0, (v.total - v.free) / v.total)) : 0);

export function trashBody(rel: string, size: number): string {
  return w(`${rel}（${fmtBytes(size)}）。在废纸篓里能「放回原处」，倒掉废纸篓才真正腾出空间。`);
}
