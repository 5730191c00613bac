// Records as the core sends them.

export interface Proc {
  pid: number;
  ppid: number;
  name: string;
  cpu: number;
  mem: number;
  footprint: boolean;
  gpu: number;
  diskR: number;
  diskW: number;
  uid: number;
  user: string;
  app: string;
  exe: string;
  start: number;
  tags: string[];
  power: number;
  energy: number;
  paused: boolean;
  bg: boolean;
  hang?: number | null;
  unresp?: boolean;
}

export interface Suggestion {
  id: string;
  kind: string;
  label: string;
  pid: number;
  name: string;
  app: string;
  uid: number;
  title: string;
  reason: string;
  hint: string;
  mem: number;
  cpu: number;
  count: number;
  tree: boolean;
  ignoreKey: string;
  safe: boolean;
}

export interface SelfUsage {
  cpu: number;
  mem: number;
  uid: number;
  sampleMs: number;
}

export interface Snapshot {
  ts: number;
  thermal: number;
  power: { systemW: number; pct: number; charging: boolean; plugged: boolean } | null;
  disk: { read: number; write: number };
  net: { rx: number; tx: number };
  cpu: { total: number; cores: (number | null)[]; load: number[]; brand: string };
  mem: {
    total: number;
    used: number;
    app: number;
    wired: number;
    compressed: number;
    cached: number;
    free: number;
    swapTotal: number;
    swapUsed: number;
    pressure: number;
    freePct: number;
  };
  gpu: { usage: number; renderer: number; usedMem: number; model: string };
  /**
   * The processes `view` names: every one ('all'; `get_state` answers the
   * full list unless asked for a view), or only those the window's page
   * draws: of the panel's top apps by memory and by CPU, the busiest
   * process's app and the top app by GPU ('panel'), or of the overview's
   * lists, its largest app and the apps of the paused or stuck processes
   * ('overview'), each app's first process and the one giving its icon,
   * with the busiest process, the top GPU user and (overview) the user's
   * paused or stuck ones; none ('none').
   */
  procs: Proc[];
  /** A cut's apps (not the system's processes) with their count and sums over all their processes. */
  apps: AppTotal[];
  me: SelfUsage;
  suggest: Suggestion[];
  view: ProcsView;
  /**
   * Only on a message of changes to the 'all' view: the `ts` of the sample
   * whose list it changes; `procs` are then the processes new or changed
   * since it, in pid order, and `gone` the pids ended. A page holding
   * another sample's list asks for the whole one (see feed.ts).
   */
  base?: number;
  gone?: number[];
}

export type ProcsView = 'all' | 'overview' | 'panel' | 'none';

export interface AppTotal {
  app: string;
  n: number;
  cpu: number;
  mem: number;
  gpu: number;
}

export interface Point {
  ts: number;
  cpu: number;
  mem: number;
  gpu: number;
  compressed: number;
  swap: number;
}

export interface IoPoint {
  ts: number;
  r: number;
  w: number;
  pw: number | null;
}

export interface AlertEvent {
  ts: number;
  ruleId: string;
  title: string;
  body: string;
  pid: number | null;
  app: string | null;
  value: number;
}

export interface ProcResult {
  pid: number;
  name: string;
  ok: boolean;
  needAdmin: boolean;
  error: string;
}

export interface Rule {
  id: string;
  kind: string;
  enabled: boolean;
  threshold: number;
  durationSecs: number;
  cooldownMins: number;
  windowMins: number;
}

export interface AutoRule {
  id: string;
  enabled: boolean;
  target: string;
  metric: string;
  threshold: number;
  mins: number;
  action: string;
}

export interface Settings {
  intervalMs: number;
  bgIntervalMs: number;
  trayMode: string;
  showDock: boolean;
  ball: boolean;
  ballEdgeHide: boolean;
  ballSize: number;
  ballOpacity: number;
  ballFullScreen: boolean;
  notify: boolean;
  rules: Rule[];
  ignore: string[];
  keepPorts: string[];
  autoRules: AutoRule[];
  weeklyNotify: boolean;
  menubar: string[];
}

export interface BallState {
  cpu: number;
  mem: number;
  level: string;
  sug: number;
  sugMem: number;
  scale: number;
  alpha: number;
}

export interface GotoTarget {
  app?: string | null;
  pid?: number | null;
  view?: string | null;
  week?: number | null;
}

export interface StateReply {
  snapshot: Snapshot | null;
  history: Point[];
  longHistory: Point[];
  alerts: AlertEvent[];
  settings: Settings;
  pausedUntil: number;
  autostart: boolean;
  /** The user's home folder. */
  home: string;
}

export interface PortHit {
  pid: number;
  name: string;
  proto: string;
  addr: string;
  state: string;
}

export type PageId =
  | 'overview'
  | 'procs'
  | 'ports'
  | 'network'
  | 'disk'
  | 'power'
  | 'junk'
  | 'startup'
  | 'alerts'
  | 'replay'
  | 'report'
  | 'settings';

export type Level = 'ok' | 'warn' | 'danger';

// Replies of the commands that are not records of the sample above. Floats
// the core could not measure arrive as null where the type says so.

/** proc_detail: one process with its family, sockets and history. */
export interface ProcNode {
  pid: number;
  name: string;
  app: string;
  exe: string;
  cpu: number | null;
  mem: number;
  depth: number;
}

export interface ProcView {
  pid: number;
  alive: boolean;
  name: string;
  exe: string;
  cmd: string[];
  cwd: string;
  user: string;
  start: number;
  app: string;
  tags: string[];
  parents: ProcNode[];
  children: ProcNode[];
  listen: { proto: string; addr: string; state: string }[];
  conns: number;
  launchd: { label: string; plist: string | null } | null;
  /** [cpu, mem] per recent sample. */
  history: [number | null, number][];
  /** [ts, cpu, mem] per minute. */
  longHistory: [number, number | null, number][];
}

/**
 * list_ports: one row per listening socket and process. `uid` and `user`
 * of a row whose process cannot be read (another user's, pid 0) are the
 * socket's owner; `start` is 0 for such a row.
 */
export interface PortRow {
  proto: string;
  port: number;
  addrs: string[];
  exposed: boolean;
  pid: number;
  name: string;
  app: string;
  user: string;
  uid: number | null;
  exe: string;
  start: number;
  cpu: number | null;
  mem: number;
  cwd: string;
  cmd: string[];
  conns: number;
  rx: number;
  tx: number;
  idle: number;
  watched: number;
  launchd: boolean;
}

export interface PortHolder {
  pid: number;
  name: string;
  app: string;
  user: string;
  uid: number | null;
  ppid: number;
  cpu: number | null;
  mem: number;
  start: number;
}

export interface PortConn {
  raddr: string;
  rport: number;
  state: string;
  rx: number;
  tx: number;
  pid: number;
  peerPid: number | null;
  peerName: string;
}

/**
 * list_ports {tag, have}: the table the caller holds (named `have`) is
 * still the table, only `age` seconds older: add `age` to `idle` and
 * `watched` of each row with `watched` > 0. A changed table comes as the
 * usual PortRow[].
 */
export interface PortsUnchanged {
  unchanged: true;
  age: number;
}
export type ListPortsReply = PortRow[] | PortsUnchanged;

/** port_detail */
export interface PortView {
  proto: string;
  port: number;
  addrs: string[];
  exposed: boolean;
  holders: PortHolder[];
  conns: PortConn[];
}

/** net_list */
export interface NetRow {
  pid: number;
  name: string;
  app: string;
  exe: string;
  rxRate: number;
  txRate: number;
  rxToday: number;
  txToday: number;
}

export interface NetList {
  rows: NetRow[];
  /** Today's [rx, tx] by app name. */
  apps: Record<string, [number, number]>;
  since: number;
}

/** net_conns: one row per socket of the process. */
export interface NetConn {
  proto: string;
  local: string;
  remote: string;
  state: string;
}

/** disk_info */
export interface Volume {
  name: string;
  mount: string;
  total: number;
  free: number;
  internal: boolean;
}

export interface DiskInfo {
  volumes: Volume[];
  bootRead: number;
  bootWrite: number;
  bootSwap: number;
  todayWrite: number;
  todaySwap: number;
  bootTime: number;
}

export interface DiskItem {
  name: string;
  size: number;
  dir: boolean;
}

/** The "disk-item" event: one top-level entry of the folder being measured. */
export interface DiskItemEvent {
  root: string;
  item: DiskItem;
}

export interface DiskNode {
  size: number;
  items: DiskItem[];
  restCount: number;
  restSize: number;
  at: number;
}

export interface BigFile {
  path: string;
  size: number;
  mtime: number;
}

/** disk_cached and disk_scan */
export interface DiskView {
  path: string;
  node: DiskNode | null;
  big: BigFile[];
  /** The folder being measured now, if any. */
  scanning: string | null;
}

/** junk_cached and junk_scan */
export interface JunkItem {
  id: string;
  group: string;
  label: string;
  path: string;
  size: number;
  safe: boolean;
  note: string;
  how: 'trash' | 'cmd' | string;
  mtime: number;
}

export interface JunkList {
  items: JunkItem[];
  at: number;
  scanning: boolean;
}

/** junk_clean: one per item asked for. */
export interface CleanResult {
  id: string;
  ok: boolean;
  freed: number;
  error: string;
}

/** startup_list */
export interface StartupItem {
  id: string;
  label: string;
  scope: 'user' | 'agent' | 'daemon' | string;
  program: string;
  args: string[];
  owner: string;
  appPath: string;
  signer: string;
  runAtLoad: boolean;
  keepAlive: boolean;
  disabled: boolean;
  pid: number | null;
  mem: number;
  firstSeen: number;
  mtime: number;
  missing: boolean;
}

/** replay_marks */
export interface Mark {
  ts: number;
  marks: string[];
}

export interface MinuteTop {
  pid: number;
  name: string;
  app: string;
  cpu: number;
  mem: number;
}

/** replay_range: one per minute. */
export interface Minute {
  ts: number;
  cpu: number;
  mem: number;
  pressure: number;
  swap: number;
  top: MinuteTop[];
  marks: string[];
}

/** power_info (null without a battery) */
export interface PowerInfo {
  pct: number;
  charging: boolean;
  plugged: boolean;
  full: boolean;
  cycles: number;
  designCycles: number;
  designMah: number;
  maxMah: number;
  nowMah: number;
  health: number;
  tempC: number;
  voltageMv: number;
  amperageMa: number;
  batteryW: number;
  systemW: number;
  adapterW: number;
  adapterInW: number;
  minutes: number | null;
}

/** What a day and a week both count. */
export interface ActivityCounts {
  mins: number;
  cpu: number;
  mem: number;
  stalls: number;
  tight: number;
  killed: number;
  freed: number;
  cleaned: number;
}

export interface WeekTotals extends ActivityCounts {
  auto: number;
}

/** The day a report row counts, written before its counts. */
export interface DayName {
  day: string;
}

export interface ReportDay extends DayName, ActivityCounts {}

export interface ReportApp {
  name: string;
  mins: number;
  cpu: number;
  mem: number;
  memMax: number;
  first: number;
}

/** weekly_report */
export interface WeeklyReport {
  back: number;
  from: string;
  to: string;
  days: ReportDay[];
  total: WeekTotals;
  prev: WeekTotals;
  apps: ReportApp[];
  older: boolean;
}

export interface BreakdownItem {
  pid: number;
  name: string;
  role: string;
  depth: number;
  cpu: number | null;
  mem: number;
}

export interface BreakdownGroup {
  key: string;
  kind: string;
  title: string;
  sub: string;
  cpu: number | null;
  mem: number;
  items: BreakdownItem[];
}

export interface TabInfo {
  title: string;
  url: string;
  heap: number;
}

export interface BreakdownSection {
  title: string;
  sub: string;
  cpu: number | null;
  mem: number;
  groups: BreakdownGroup[];
  debugPort: number | null;
  tabs: TabInfo[];
  tabNote: string;
}

/** app_breakdown */
export interface Breakdown {
  app: string;
  kind: string;
  note: string;
  cpu: number | null;
  mem: number;
  count: number;
  sections: BreakdownSection[];
}
