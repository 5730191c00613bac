// The core's feed into a window: the state on load and on being shown, then
// the snapshot, minute, settings and alerts events. The main window tells
// the core which processes its page draws (`followFeed`), so a page that
// draws none or a few is not sent every process on every tick.
import { api } from './api';
import { appWindow, listen, windowLabel, type Unlisten } from './bridge';
import { mergeAlerts } from './alerts';
import { setHome } from './home';
import { handleGoto } from './nav';
import { editMark, settingsFromCore } from './settingsSync.svelte';
import { KEY_ALERTS_READ, lsGet, lsSet } from './storage';
import { store, type Store } from './storeState.svelte';
import type { AlertEvent, GotoTarget, IoPoint, PageId, Point, Proc, ProcsView, Settings, Snapshot } from './types';
import { countUnread, markAlertsRead, newestAlert, readingAlerts } from './unread';

export const HISTORY_CAP = 300;
export const LONG_CAP = 1440;
export const ALERTS_CAP = 500;
export const IO_CAP = 300;

let unlistens: Unlisten[] = [];
// Alerts put in front by events while a `get_state` is on its way; its reply
// was made before them, so they go back in front of the reply's list.
let loadsInFlight = 0;
let arrivedDuringLoad: AlertEvent[][] = [];
// The view last asked of the core, and the number of that ask.
let asked: ProcsView | null = null;
let askSeq = 0;
// Whether the whole list is being asked for again (see reaskWhole).
let reasking = false;

export function resetFeed() {
  stopLive();
  loading = null;
  loadsInFlight = 0;
  arrivedDuringLoad = [];
  asked = null;
  askSeq = 0;
  reasking = false;
}

export function pointOf(s: Snapshot): Point {
  return {
    ts: s.ts,
    cpu: s.cpu.total,
    mem: s.mem.total > 0 ? (s.mem.used / s.mem.total) * 100 : 0,
    gpu: s.gpu.usage,
    compressed: s.mem.compressed,
    swap: s.mem.swapUsed,
  };
}

export function ioPointOf(s: Snapshot): IoPoint {
  return { ts: s.ts, r: s.disk.read, w: s.disk.write, pw: s.power ? s.power.systemW : null };
}

const capTail = <T>(a: T[], cap: number) => (a.length > cap ? a.slice(a.length - cap) : a);

export function pushSample(s: Snapshot) {
  const last = store.history[store.history.length - 1];
  if (last && last.ts >= s.ts) return;
  store.history = capTail([...store.history, pointOf(s)], HISTORY_CAP);
  store.io = capTail([...store.io, ioPointOf(s)], IO_CAP);
}

export function pushMinute(p: Point) {
  const last = store.longHistory[store.longHistory.length - 1];
  if (last && last.ts >= p.ts) return;
  store.longHistory = capTail([...store.longHistory, p], LONG_CAP);
}

export function pushAlerts(fresh: AlertEvent[]) {
  const { list } = mergeAlerts(store.alerts, fresh ?? [], ALERTS_CAP);
  store.alerts = list;
  if (readingAlerts()) markAlertsRead();
  else countUnread();
  if (loadsInFlight > 0 && fresh?.length) arrivedDuringLoad.push([...fresh]);
}

// ---- what the main window's page draws ---------------------------------------
// Pages that draw no process; the overview draws its own few. Every other
// page, and any overlay (a process, an app, a port), needs every process.
const PAGE_VIEWS: Partial<Record<PageId, ProcsView>> = {
  overview: 'overview',
  network: 'none',
  disk: 'none',
  junk: 'none',
  startup: 'none',
  settings: 'none',
};

export function neededView(s: Pick<Store, 'view' | 'detailPid' | 'breakApp' | 'portDetail'>): ProcsView {
  if (s.detailPid !== null || s.breakApp !== null || s.portDetail !== null) return 'all';
  return PAGE_VIEWS[s.view] ?? 'all';
}

/** Whether a snapshot cut to `have` holds what `need` draws (one without a view is whole). */
export function covers(have: ProcsView | undefined, need: ProcsView): boolean {
  if (have === undefined || have === 'all' || have === need) return true;
  return need === 'none';
}

/**
 * Tells the core what the main window now draws. Going to a view that needs
 * more, the reply brings the latest snapshot cut to it, so the page draws at
 * once; until then the frame keeps what it showed.
 */
export async function followFeed(need: ProcsView) {
  if (need === asked) return;
  asked = need;
  await askFeed(need);
}

async function askFeed(need: ProcsView) {
  const seq = ++askSeq;
  try {
    const s = await api.setFeed(need);
    if (seq !== askSeq || !s) return;
    if (!store.snap || s.ts >= store.snap.ts || !covers(store.snap.view, need)) store.snap = s;
  } catch {
    if (seq !== askSeq) return;
    asked = null; // asked again on the next change
    if (!covers(store.snap?.view, need)) await loadState().catch(() => {});
  }
}

/**
 * The snapshot a message of changes makes of `held`, the whole list of the
 * sample it names: the list the core would have sent whole, in pid order,
 * with the process objects it did not change kept as they were.
 */
function applyChanges(held: Snapshot, changes: Snapshot): Snapshot {
  const { base: _base, gone = [], procs: changed, ...header } = changes;
  const procs: Proc[] = [];
  let c = 0;
  let g = 0;
  for (const p of held.procs) {
    while (c < changed.length && changed[c].pid < p.pid) procs.push(changed[c++]);
    if (c < changed.length && changed[c].pid === p.pid) {
      procs.push(changed[c++]);
      continue;
    }
    while (g < gone.length && gone[g] < p.pid) g++;
    if (g < gone.length && gone[g] === p.pid) continue;
    procs.push(p);
  }
  while (c < changed.length) procs.push(changed[c++]);
  return { ...header, procs };
}

// Changes apply only to the list of the sample they name. A page holding
// another asks for the whole list again, one ask at a time, and shows what
// it holds until then: never a mix. One that already holds this sample (a
// reply overtook the event) or a later one has nothing to do.
function reaskWhole() {
  if (reasking) return;
  reasking = true;
  const asking = asked === null ? loadState().catch(() => {}) : askFeed(asked);
  void asking.finally(() => (reasking = false));
}

// A snapshot event that does not hold what the page asked for was sent
// before the ask reached the core: the reply to the ask brings a fuller one.
function onSnapshot(s: Snapshot) {
  pushSample(s);
  if (s.base !== undefined) {
    const held = store.snap;
    if (held && held.ts === s.base && covers(held.view, 'all')) {
      s = applyChanges(held, s);
    } else {
      if ((asked === null || asked === 'all') && !(held && held.ts >= s.ts)) reaskWhole();
      return;
    }
  }
  if (asked === null || covers(s.view, asked)) store.snap = s;
}

/**
 * The view this window loads its state in: the panel's own cut, as its
 * "snapshot" events bring it; every other window the whole state.
 */
export function stateView(): ProcsView | undefined {
  return windowLabel() === 'panel' ? 'panel' : undefined;
}

// Being shown brings a focus and a visibility change at once: both take the
// one load on its way instead of asking the core for the whole state twice.
let loading: Promise<void> | null = null;

export function loadState(): Promise<void> {
  loading ??= fetchState().finally(() => (loading = null));
  return loading;
}

async function fetchState() {
  const gen = editMark();
  const mark = arrivedDuringLoad.length;
  loadsInFlight++;
  let r: Awaited<ReturnType<typeof api.getState>>;
  let later: AlertEvent[];
  try {
    r = await api.getState(stateView());
  } finally {
    later = arrivedDuringLoad.slice(mark).reverse().flat();
    if (--loadsInFlight === 0) arrivedDuringLoad = [];
  }
  store.history = capTail(r.history ?? [], HISTORY_CAP);
  store.longHistory = capTail(r.longHistory ?? [], LONG_CAP);
  store.alerts = mergeAlerts((r.alerts ?? []).slice(0, ALERTS_CAP), later, ALERTS_CAP).list;
  // The first start counts from what is already there.
  if (lsGet(KEY_ALERTS_READ) === null) lsSet(KEY_ALERTS_READ, String(newestAlert()));
  if (readingAlerts()) markAlertsRead();
  else countUnread();
  if (r.settings) settingsFromCore(r.settings, gen);
  store.pausedUntil = r.pausedUntil ?? 0;
  store.autostart = !!r.autostart;
  setHome(r.home);
  if (r.snapshot) store.snap = r.snapshot;
}

export function stopLive() {
  for (const u of unlistens) u();
  unlistens = [];
}

/** Loads the state and subscribes to the core's feed. */
export async function startLive() {
  stopLive();
  // A target sent with the window's first show comes while the state loads.
  if (windowLabel() !== 'panel') unlistens.push(listen<GotoTarget>('goto', (t) => void handleGoto(t)));
  await loadState();
  unlistens.push(listen<Snapshot>('snapshot', onSnapshot));
  unlistens.push(listen<Point>('minute', pushMinute));
  unlistens.push(listen<Settings>('settings', (s) => settingsFromCore(s)));
  unlistens.push(listen<AlertEvent[]>('alerts', pushAlerts));
  const onStorage = (e: StorageEvent) => {
    if (e.key === KEY_ALERTS_READ || e.key === null) countUnread();
  };
  window.addEventListener('storage', onStorage);
  unlistens.push(() => window.removeEventListener('storage', onStorage));
  if (windowLabel() !== 'panel') {
    unlistens.push(
      appWindow().onFocusChanged((focused) => {
        if (focused) loadState().catch(() => {});
      }),
    );
    // A hidden window gets no snapshots: catch up once on being shown.
    const onShown = () => {
      if (!document.hidden) loadState().catch(() => {});
    };
    document.addEventListener('visibilitychange', onShown);
    unlistens.push(() => document.removeEventListener('visibilitychange', onShown));
  }
}
