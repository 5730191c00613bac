// One wrapper per core command; argument keys exactly as the core decodes them,
// each typed with the reply the core writes.
import { invoke } from './bridge';
import type {
  BallState,
  Breakdown,
  CleanResult,
  DiskInfo,
  DiskView,
  GotoTarget,
  JunkList,
  Mark,
  Minute,
  NetConn,
  NetList,
  PortHit,
  ListPortsReply,
  PortView,
  PowerInfo,
  ProcResult,
  ProcView,
  ProcsView,
  Settings,
  Snapshot,
  StartupItem,
  StateReply,
  WeeklyReport,
} from './types';

/**
 * The core rejects a fraction, a negative number or a non-number for its
 * unsigned arguments (and with it the whole call), so numbers from form fields
 * are sent as whole non-negative values.
 */
export function whole(n: unknown): number {
  const v = typeof n === 'number' ? n : typeof n === 'string' && n.trim() !== '' ? Number(n) : NaN;
  return Number.isFinite(v) ? Math.max(0, Math.round(v)) : 0;
}
const wholes = (a: readonly number[]) => a.map(whole);

export const api = {
  /** With `view`, the snapshot is cut as that view's "snapshot" events are; without, every process. */
  getState: (view?: ProcsView) => invoke<StateReply>('get_state', view ? { view } : {}),
  /** The processes the main window's page draws from now on; the latest snapshot cut to them. */
  setFeed: (view: ProcsView) => invoke<Snapshot | null>('set_feed', { view }),
  saveSettings: (settings: Settings) => invoke<Settings>('save_settings', { settings }),
  resetRules: () => invoke<Settings>('reset_rules'),
  setAutostart: (enabled: boolean) => invoke<boolean>('set_autostart', { enabled }),
  pauseAlerts: (minutes: number) => invoke<number>('pause_alerts', { minutes: whole(minutes) }),
  clearAlerts: () => invoke<null>('clear_alerts'),
  testNotify: () => invoke<null>('test_notify'),
  procDetail: (pid: number) => invoke<ProcView>('proc_detail', { pid: whole(pid) }),
  lookupPort: (port: number) => invoke<PortHit[]>('lookup_port', { port: whole(port) }),
  /** With `tag` (a name for this reply) and `have` (the reply held), an unchanged table comes back as such. */
  listPorts: (tag?: number, have?: number) =>
    invoke<ListPortsReply>(
      'list_ports',
      tag === undefined ? {} : have === undefined ? { tag: whole(tag) } : { tag: whole(tag), have: whole(have) },
    ),
  portDetail: (proto: string, port: number) => invoke<PortView>('port_detail', { proto, port: whole(port) }),
  killProcs: (pids: number[], force: boolean, tree: boolean) =>
    invoke<ProcResult[]>('kill_procs', { pids: wholes(pids), force, tree }),
  killAdmin: (pids: number[], force: boolean) => invoke<null>('kill_admin', { pids: wholes(pids), force }),
  alive: (pids: number[]) => invoke<boolean[]>('alive', { pids: wholes(pids) }),
  reveal: (path: string) => invoke<null>('reveal', { path }),
  dismissSuggestion: (id: string) => invoke<null>('dismiss_suggestion', { id }),
  appIcon: (path: string) => invoke<string | null>('app_icon', { path }),
  openMain: (target?: GotoTarget | null) => invoke<null>('open_main', { target: target ?? null }),
  hidePanel: () => invoke<null>('hide_panel'),
  junkCached: () => invoke<JunkList>('junk_cached'),
  junkScan: () => invoke<JunkList>('junk_scan'),
  junkClean: (ids: string[], mode: string) => invoke<CleanResult[]>('junk_clean', { ids, mode }),
  startupList: () => invoke<StartupItem[]>('startup_list'),
  startupToggle: (id: string, enable: boolean, admin: boolean) => invoke<null>('startup_toggle', { id, enable, admin }),
  openLoginItems: () => invoke<null>('open_login_items'),
  replayMarks: () => invoke<Mark[]>('replay_marks'),
  replayRange: (from: number, to: number) => invoke<Minute[]>('replay_range', { from: whole(from), to: whole(to) }),
  netList: () => invoke<NetList>('net_list'),
  netConns: (pid: number) => invoke<NetConn[]>('net_conns', { pid: whole(pid) }),
  procPause: (pids: number[], tree: boolean, pause: boolean) =>
    invoke<ProcResult[]>('proc_pause', { pids: wholes(pids), tree, pause }),
  procThrottle: (pids: number[], tree: boolean, on: boolean) =>
    invoke<ProcResult[]>('proc_throttle', { pids: wholes(pids), tree, on }),
  powerInfo: () => invoke<PowerInfo | null>('power_info'),
  diskInfo: () => invoke<DiskInfo>('disk_info'),
  diskCached: (path: string) => invoke<DiskView>('disk_cached', { path }),
  diskScan: (path: string) => invoke<DiskView>('disk_scan', { path }),
  diskTrash: (path: string) => invoke<null>('disk_trash', { path }),
  weeklyReport: (back: number) => invoke<WeeklyReport>('weekly_report', { back: whole(back) }),
  appBreakdown: (name: string) => invoke<Breakdown>('app_breakdown', { name }),
  ballState: () => invoke<BallState>('ball_state'),
  ballAccel: () => invoke<null>('ball_accel'),
  ballMenu: () => invoke<null>('ball_menu'),
  ballSettle: () => invoke<boolean>('ball_settle'),
  ballHold: (ms: number) => invoke<null>('ball_hold', { ms: whole(ms) }),
};

export type Api = typeof api;
