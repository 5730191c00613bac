// Figures shared by the overview, the panel and other pages.
import { fmtBytes } from './format';
import { isMac } from './keys';
import { thresholdOr } from './settings';
import type { AppTotal, Level, Proc, Settings, Snapshot } from './types';

const GiB = 1024 ** 3;

export interface HealthScore {
  value: number;
  word: string;
  level: Level;
}

export interface StatusHeadline {
  level: Level;
  title: string;
  detail: string;
  app?: string;
  pid?: number;
}

export interface AppGroup {
  key: string;
  name: string;
  exe: string;
  n: number;
  cpu: number;
  mem: number;
  gpu: number;
  procs: Proc[];
  sys: boolean;
}

export const memPercent = (s: Snapshot) => (s.mem.total > 0 ? (s.mem.used / s.mem.total) * 100 : 0);

export function healthScore(s: Snapshot): HealthScore {
  let v = 100;
  const m = memPercent(s);
  if (m > 70) v -= Math.min(24, (m - 70) * 0.8);
  if (s.mem.pressure >= 4) v -= 35;
  else if (s.mem.pressure >= 2) v -= 15;
  if (s.cpu.total > 50) v -= Math.min(20, (s.cpu.total - 50) * 0.4);
  if (s.gpu.usage > 80) v -= 5;
  if (s.thermal >= 3) v -= 20;
  else if (s.thermal >= 2) v -= 10;
  if (s.mem.swapUsed > 4 * GiB) v -= 10;
  else if (s.mem.swapUsed > GiB) v -= 5;
  v -= Math.min(10, 2 * (s.suggest?.length ?? 0));
  const value = Math.max(0, Math.min(100, Math.round(v)));
  if (value >= 85) return { value, word: '很好', level: 'ok' };
  if (value >= 65) return { value, word: '还行', level: 'ok' };
  if (value >= 45) return { value, word: '有点卡', level: 'warn' };
  return { value, word: '很卡', level: 'danger' };
}

const maxBy = <T>(list: readonly T[], f: (x: T) => number): T | undefined => {
  let best: T | undefined;
  for (const x of list) if (best === undefined || f(x) > f(best)) best = x;
  return best;
};

export function statusHeadline(s: Snapshot, settings: Settings | null): StatusHeadline {
  const m = memPercent(s);
  const reasons: string[] = [];
  let level: Level = 'ok';
  let detail = '';
  let app: string | undefined;
  let pid: number | undefined;

  if (s.mem.pressure >= 2 || m >= thresholdOr(settings, 'memUsed', 90)) {
    level = s.mem.pressure >= 4 ? 'danger' : 'warn';
    reasons.push(s.mem.pressure >= 4 ? '内存严重不够' : '内存紧张');
    const top = maxBy(
      appGroups(s).filter((g) => !g.sys),
      (g) => g.mem,
    );
    if (top) {
      detail = `最占内存的是 ${top.name}，合计 ${fmtBytes(top.mem)}`;
      app = top.name;
    }
  }
  if (s.cpu.total >= thresholdOr(settings, 'sysCpu', 85)) {
    if (level === 'ok') level = 'warn';
    reasons.push('CPU 很忙');
    const p = maxBy(s.procs, (x) => x.cpu);
    if (p && !detail) {
      detail = `最忙的是 ${p.name}（${p.app}），${p.cpu.toFixed(0)}%`;
      pid = p.pid;
    }
  }
  if (s.gpu.usage >= thresholdOr(settings, 'gpu', 90)) {
    if (level === 'ok') level = 'warn';
    reasons.push('显卡很忙');
    const p = maxBy(s.procs, (x) => x.gpu);
    if (p && p.gpu > 1 && !detail) {
      detail = `最占显卡的是 ${p.name}，${p.gpu.toFixed(0)}%`;
      pid = p.pid;
    }
  }
  const sug = s.suggest ?? [];
  const note = sug.length ? `有 ${sug.length} 个可以关的，能腾出 ${fmtBytes(sug.reduce((a, x) => a + x.mem, 0))}` : '';
  if (reasons.length) {
    return { level, title: reasons.join('，'), detail: [detail, note].filter(Boolean).join('；'), app, pid };
  }
  return {
    level: 'ok',
    title: '一切正常',
    detail: note || `CPU ${s.cpu.total.toFixed(0)}% · 内存 ${m.toFixed(0)}% · 显卡 ${s.gpu.usage.toFixed(0)}%`,
  };
}

export const loadWord = (cpu: number) => (cpu < 30 ? '很闲' : cpu < 70 ? '在干活' : '很忙');
export const gpuWord = (gpu: number) => (gpu < 30 ? '很闲' : gpu < 80 ? '在干活' : '很忙');
export function memWord(pressure: number, pct: number) {
  if (pressure >= 4) return '严重不够';
  if (pressure >= 2 || pct >= 90) return '紧张';
  return '够用';
}

/**
 * The application folder an executable lies in, whose icon stands for the
 * app. Linux has no such folders; there the executable itself names the app
 * (the core finds its desktop entry).
 */
export function bundlePath(exe: string | null | undefined): string | null {
  if (!exe) return null;
  const i = exe.indexOf('.app/');
  if (i >= 0) return exe.slice(0, i + 4);
  if (exe.endsWith('.app')) return exe;
  if (!isMac && exe.startsWith('/')) return exe;
  return null;
}

/**
 * The app groups of a process list; `totals` (a cut snapshot's `apps`)
 * give the count and sums of apps whose processes were not all sent.
 */
export function groupByApp(procs: readonly Proc[], totals: readonly AppTotal[] = []): AppGroup[] {
  const out: AppGroup[] = [];
  const byKey = new Map<string, AppGroup>();
  for (const p of procs) {
    if (p.pid === 0) continue;
    const sys = p.app === '系统';
    const key = sys ? `sys:${p.pid}` : p.app;
    let g = byKey.get(key);
    if (!g) {
      g = { key, name: sys ? p.name : p.app, exe: '', n: 0, cpu: 0, mem: 0, gpu: 0, procs: [], sys };
      byKey.set(key, g);
      out.push(g);
    }
    g.n++;
    g.cpu += p.cpu;
    g.mem += p.mem;
    g.gpu += p.gpu;
    g.procs.push(p);
    if (!g.exe && bundlePath(p.exe)) g.exe = p.exe;
  }
  for (const t of totals) {
    const g = byKey.get(t.app);
    if (g && !g.sys) Object.assign(g, { n: t.n, cpu: t.cpu, mem: t.mem, gpu: t.gpu });
  }
  return out;
}

export type Metric = 'mem' | 'cpu' | 'gpu';

/** What app groups are made of: a snapshot's processes and its apps' totals. */
export type Grouped = Pick<Snapshot, 'procs'> & Partial<Pick<Snapshot, 'apps'>>;

// A snapshot's process list is never edited, and the overview asks for its
// groups three times per sample (the headline, the top list and the memory
// card): group it once.
let groupedFor: readonly Proc[] | null = null;
let totalsFor: readonly AppTotal[] | undefined;
let grouped: AppGroup[] = [];

/** `groupByApp` of the latest snapshot asked for; the result must not be edited. */
export function appGroups(s: Grouped): readonly AppGroup[] {
  if (s.procs !== groupedFor || s.apps !== totalsFor) {
    grouped = groupByApp(s.procs, s.apps);
    groupedFor = s.procs;
    totalsFor = s.apps;
  }
  return grouped;
}

/**
 * The n largest groups by the metric, largest first; equal ones keep the
 * list's order. A running selection: n is small, the groups are many.
 */
export function topApps(s: Grouped, metric: Metric, n = 5): AppGroup[] {
  const top: AppGroup[] = [];
  if (n <= 0) return top;
  for (const g of appGroups(s)) {
    const v = g[metric];
    if (top.length === n && !(v > top[n - 1][metric])) continue;
    let i = top.length;
    while (i > 0 && v > top[i - 1][metric]) i--;
    top.splice(i, 0, g);
    if (top.length > n) top.pop();
  }
  return top;
}

const RENDERER = /Helper \([^)]*Renderer\)/;

export function hasRendererHelpers(procs: readonly Proc[], app: string): boolean {
  if (!app || app === '系统') return false;
  // Linux helpers share the main executable; the sampler tags renderers instead.
  return procs.some((p) => p.app === app && (RENDERER.test(p.exe) || p.tags.includes('渲染进程')));
}

/** A GPU was found: its model is known or it reports some use. */
export const hasGpu = (s: Pick<Snapshot, 'gpu'>) => !!s.gpu.model?.trim() || s.gpu.usage > 0 || s.gpu.usedMem > 0;
export const NO_GPU = '这台电脑没有找到显卡';
