// The per-window store and the helpers every root and page stands on.
import { api } from './api';
import { appWindow, errText, listen, windowLabel, type Unlisten } from './bridge';
import { mergeAlerts } from './alerts';
import { setHome } from './home';
import { saveSafe } from './settings';
import { KEY_ALERTS_READ, lsGet, lsSet } from './storage';
import type { AlertEvent, GotoTarget, IoPoint, PageId, Point, Settings, Snapshot } from './types';

export interface ConfirmButton {
  label: string;
  value: string;
  kind: 'plain' | 'primary' | 'danger';
}

export interface ConfirmRequest {
  title: string;
  body?: string;
  items?: string[];
  warn?: string;
  buttons: ConfirmButton[];
  resolve?: (value: string) => void;
}

export interface Toast {
  id: number;
  text: string;
  kind: 'ok' | 'err';
}

export interface Store {
  snap: Snapshot | null;
  history: Point[];
  longHistory: Point[];
  alerts: AlertEvent[];
  settings: Settings | null;
  pausedUntil: number;
  autostart: boolean;
  view: PageId;
  procQuery: string;
  procMode: 'list' | 'app' | 'tree';
  detailPid: number | null;
  breakApp: string | null;
  reportWeek: number;
  portDetail: { proto: string; port: number } | null;
  dialog: ConfirmRequest | null;
  toasts: Toast[];
  unread: number;
  io: IoPoint[];
  /** Bumped to ask the shown page to focus its search field. */
  focusSearch: number;
}

const initial = (): Store => ({
  snap: null,
  history: [],
  longHistory: [],
  alerts: [],
  settings: null,
  pausedUntil: 0,
  autostart: false,
  view: 'overview',
  procQuery: '',
  procMode: 'list',
  detailPid: null,
  breakApp: null,
  reportWeek: 0,
  portDetail: null,
  dialog: null,
  toasts: [],
  unread: 0,
  io: [],
  focusSearch: 0,
});

// The core's figures are replaced whole on every tick and never edited in
// place, so they are kept raw: no proxy per process and field, only the
// reference is reactive. What pages edit (settings, alerts) stays deep.
class StoreState implements Store {
  snap = $state.raw<Snapshot | null>(null);
  history = $state.raw<Point[]>([]);
  longHistory = $state.raw<Point[]>([]);
  io = $state.raw<IoPoint[]>([]);
  alerts = $state<AlertEvent[]>([]);
  settings = $state<Settings | null>(null);
  pausedUntil = $state(0);
  autostart = $state(false);
  view = $state<PageId>('overview');
  procQuery = $state('');
  procMode = $state<Store['procMode']>('list');
  detailPid = $state<number | null>(null);
  breakApp = $state<string | null>(null);
  reportWeek = $state(0);
  portDetail = $state<Store['portDetail']>(null);
  dialog = $state<ConfirmRequest | null>(null);
  toasts = $state<Toast[]>([]);
  unread = $state(0);
  focusSearch = $state(0);
}

export const store: Store = new StoreState();

export const HISTORY_CAP = 300;
export const LONG_CAP = 1440;
export const ALERTS_CAP = 500;
export const IO_CAP = 300;

// ---- settings edits ------------------------------------------------------
// Every edit bumps `editGen`; `ackGen` is the edit the core has confirmed.
// A copy from the core (save reply, "settings" event, reload) is adopted only
// when no edit came after the moment it was asked for, so no edit is lost.
let editGen = 0;
let ackGen = 0;
let coreSettings: Settings | null = null;
let saveTimer: ReturnType<typeof setTimeout> | null = null;
let toastSeq = 0;
const toastTimers = new Set<ReturnType<typeof setTimeout>>();
let unlistens: Unlisten[] = [];
// Alerts put in front by events while a `get_state` is on its way; its reply
// was made before them, so they go back in front of the reply's list.
let loadsInFlight = 0;
let arrivedDuringLoad: AlertEvent[][] = [];

const editsPending = () => editGen !== ackGen;

function adoptSettings(s: Settings) {
  coreSettings = s;
  store.settings = s;
}

/** Back to the first state; for tests and a reload of the page. */
export function resetStore() {
  stopLive();
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = null;
  for (const t of toastTimers) clearTimeout(t);
  toastTimers.clear();
  editGen = ackGen = 0;
  coreSettings = null;
  loadsInFlight = 0;
  arrivedDuringLoad = [];
  toastSeq = 0;
  Object.assign(store, initial());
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

// ---- unread alerts ---------------------------------------------------------
// One read mark for all windows, kept in their shared local storage: reading
// the alerts in the main window clears the panel's count too.
const readMark = () => Number(lsGet(KEY_ALERTS_READ)) || 0;
const newestAlert = () => store.alerts.reduce((m, a) => Math.max(m, Number(a.ts) || 0), 0);

export function countUnread() {
  const mark = readMark();
  store.unread = store.alerts.filter((a) => a.ts > mark).length;
}

export function markAlertsRead() {
  const newest = newestAlert();
  if (newest > readMark()) lsSet(KEY_ALERTS_READ, String(newest));
  store.unread = 0;
}

// The main window showing the alerts page reads what arrives; hidden, it reads nothing.
const readingAlerts = () => store.view === 'alerts' && windowLabel() !== 'panel' && !document.hidden;

export function pushAlerts(fresh: AlertEvent[]) {
  const { list } = mergeAlerts(store.alerts, fresh ?? [], ALERTS_CAP);
  store.alerts = list;
  if (readingAlerts()) markAlertsRead();
  else countUnread();
  if (loadsInFlight > 0 && fresh?.length) arrivedDuringLoad.push([...fresh]);
}

export async function loadState() {
  const gen = editGen;
  const mark = arrivedDuringLoad.length;
  loadsInFlight++;
  let r: Awaited<ReturnType<typeof api.getState>>;
  let later: AlertEvent[];
  try {
    r = await api.getState();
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
  if (r.settings) {
    if (gen === editGen && !editsPending()) adoptSettings(r.settings);
    else coreSettings = r.settings;
  }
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
  await loadState();
  unlistens.push(
    listen<Snapshot>('snapshot', (s) => {
      store.snap = s;
      pushSample(s);
    }),
  );
  unlistens.push(listen<Point>('minute', pushMinute));
  unlistens.push(
    listen<Settings>('settings', (s) => {
      if (editsPending()) coreSettings = s;
      else adoptSettings(s);
    }),
  );
  unlistens.push(listen<AlertEvent[]>('alerts', pushAlerts));
  const onStorage = (e: StorageEvent) => {
    if (e.key === KEY_ALERTS_READ || e.key === null) countUnread();
  };
  window.addEventListener('storage', onStorage);
  unlistens.push(() => window.removeEventListener('storage', onStorage));
  if (windowLabel() !== 'panel') {
    unlistens.push(listen<GotoTarget>('goto', (t) => void handleGoto(t)));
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

export function setView(v: PageId) {
  store.view = v;
  if (v === 'alerts') markAlertsRead();
}

export function openProcDetail(pid: number) {
  store.breakApp = null;
  store.detailPid = pid;
}

export function openBreakdown(app: string) {
  store.detailPid = null;
  store.portDetail = null;
  store.breakApp = app;
}

export function openPortDetail(proto: string, port: number) {
  store.detailPid = null;
  store.portDetail = { proto, port };
}

export function showProcs(query: string, mode?: Store['procMode']) {
  store.procQuery = query;
  if (mode) store.procMode = mode;
  store.view = 'procs';
}

export async function handleGoto(t: GotoTarget | null | undefined) {
  if (!t) return;
  if (typeof t.pid === 'number') {
    let alive = false;
    try {
      alive = !!(await api.alive([t.pid]))[0];
    } catch {
      alive = false;
    }
    if (alive) {
      if (t.view === 'procs') store.view = 'procs';
      openProcDetail(t.pid);
      return;
    }
  }
  if (t.app) {
    showProcs(t.app, 'app');
    return;
  }
  if (t.view) {
    if (t.view === 'report') store.reportWeek = typeof t.week === 'number' ? t.week : 0;
    store.view = t.view as PageId; // the frame shows settings for an unknown page
    if (t.view === 'alerts') markAlertsRead();
  }
}

/** Opens the confirm dialog; resolves with the chosen button's value. */
export function askConfirm(req: Omit<ConfirmRequest, 'resolve'>): Promise<string> {
  // One dialog at a time: a replaced dialog answers "no" so its flow ends.
  const old = store.dialog;
  return new Promise((resolve) => {
    store.dialog = { ...req, resolve };
    old?.resolve?.('no');
  });
}

export function answerDialog(value: string) {
  const d = store.dialog;
  if (!d) return;
  store.dialog = null;
  d.resolve?.(value);
}

export function showToast(text: string, kind: Toast['kind'] = 'ok') {
  const id = ++toastSeq;
  store.toasts = [...store.toasts, { id, text, kind }];
  const t = setTimeout(() => {
    toastTimers.delete(t);
    store.toasts = store.toasts.filter((x) => x.id !== id);
  }, 3500);
  toastTimers.add(t);
}

/** Saves the store's settings after 400 ms of quiet; call after every edit. */
export function saveSettingsSoon() {
  editGen++;
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    void saveNow();
  }, 400);
}

async function saveNow() {
  if (!store.settings) return;
  const gen = editGen;
  try {
    const stored = await api.saveSettings(saveSafe($state.snapshot(store.settings), coreSettings));
    coreSettings = stored;
    if (gen === editGen) {
      ackGen = gen;
      store.settings = stored;
    }
  } catch (e) {
    showToast(`保存失败：${errText(e)}`, 'err');
  }
}
