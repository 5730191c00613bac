// Small records for tests.
import type { AlertEvent, Proc, Settings, Snapshot, Suggestion } from '../src/lib/types';
import table from '../../src/core/util/desktop_words.json';

export const GiB = 1024 ** 3;
export const MiB = 1024 ** 2;

export function proc(p: Partial<Proc> & { pid: number }): Proc {
  return {
    ppid: 1,
    name: `p${p.pid}`,
    cpu: 0,
    mem: 10 * MiB,
    footprint: true,
    gpu: 0,
    diskR: 0,
    diskW: 0,
    uid: 1000,
    user: 'me',
    app: `app${p.pid}`,
    exe: '',
    start: 1_700_000_000,
    tags: [],
    power: 0,
    energy: 0,
    paused: false,
    bg: false,
    ...p,
  };
}

export function sug(s: Partial<Suggestion> & { pid: number }): Suggestion {
  return {
    id: `idleBig:${s.pid}:1`,
    kind: 'idleBig',
    label: '闲着占内存',
    name: `p${s.pid}`,
    app: `app${s.pid}`,
    uid: 1000,
    title: `p${s.pid} 闲着`,
    reason: '很久没动',
    hint: '',
    mem: 500 * MiB,
    cpu: 0,
    count: 1,
    tree: false,
    ignoreKey: `p${s.pid}`,
    safe: true,
    ...s,
  };
}

export function snap(over: Partial<Snapshot> = {}, mem: Partial<Snapshot['mem']> = {}): Snapshot {
  return {
    ts: 1_700_000_100_000,
    thermal: 0,
    power: null,
    disk: { read: 100, write: 200 },
    net: { rx: 0, tx: 0 },
    cpu: { total: 20, cores: [10, 30], load: [1, 0.5, 0.25], brand: 'Test CPU' },
    mem: {
      total: 16 * GiB,
      used: 8 * GiB,
      app: 4 * GiB,
      wired: 2 * GiB,
      compressed: 0,
      cached: 2 * GiB,
      free: 8 * GiB,
      swapTotal: 0,
      swapUsed: 0,
      pressure: 1,
      freePct: 50,
      ...mem,
    },
    gpu: { usage: 5, renderer: 3, usedMem: 0, model: 'Test GPU' },
    procs: [proc({ pid: 1, ppid: 0, name: 'systemd', uid: 0, user: 'root', app: '系统' })],
    apps: [],
    me: { cpu: 0.5, mem: 40 * MiB, uid: 1000, sampleMs: 3 },
    suggest: [],
    view: 'all',
    ...over,
  };
}

export function settings(): Settings {
  const rule = (kind: string, enabled: boolean, threshold: number) => ({
    id: kind,
    kind,
    enabled,
    threshold,
    durationSecs: 30,
    cooldownMins: 30,
    windowMins: 60,
  });
  return {
    intervalMs: 2000,
    bgIntervalMs: 5000,
    trayMode: 'rings',
    showDock: false,
    ball: true,
    ballEdgeHide: true,
    ballSize: 1,
    ballOpacity: 1,
    ballFullScreen: true,
    notify: true,
    rules: [
      rule('sysCpu', true, 85),
      rule('memUsed', true, 90),
      rule('memPressure', true, 2),
      rule('compressed', true, 6),
      rule('swap', false, 4),
      rule('gpu', false, 90),
    ],
    ignore: ['kernel_task', 'WindowServer'],
    keepPorts: [],
    autoRules: [
      { id: 'debug-browser', enabled: false, target: '调试端口', metric: 'age', threshold: 3, mins: 0, action: 'quit' },
    ],
    weeklyNotify: true,
    menubar: [],
  };
}

export function alert(a: Partial<AlertEvent> & { ts: number }): AlertEvent {
  return { ruleId: 'procCpu', title: '跑满 CPU', body: '', pid: 42, app: 'X', value: 90, ...a };
}

export function stateReply(over: Record<string, unknown> = {}) {
  return {
    snapshot: snap(),
    history: [],
    longHistory: [],
    alerts: [],
    settings: settings(),
    pausedUntil: 0,
    autostart: false,
    ...over,
  };
}

/** Lets pending promise callbacks run (works under fake timers). */
export async function flush(n = 20) {
  for (let i = 0; i < n; i++) await Promise.resolve();
}

/** Waits for `n` animation frames, with what they changed drawn. */
export async function frames(n: number) {
  for (let i = 0; i < n; i++) await new Promise((r) => requestAnimationFrame(() => r(null)));
  await flush();
}

/** Words that name a macOS-only thing; none may reach the screen elsewhere (the core's texts pass the same list). */
export const MAC_WORDS: readonly string[] = table.macWords;

/** The macOS words in what `root` shows: its text and its tooltips. */
export function macWordsIn(root: Element = document.body): string[] {
  const shown = [root.textContent ?? '', ...[...root.querySelectorAll('[title]')].map((e) => e.getAttribute('title'))];
  return MAC_WORDS.filter((w) => shown.some((t) => t?.includes(w)));
}
