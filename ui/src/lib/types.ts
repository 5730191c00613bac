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
  procs: Proc[];
  me: SelfUsage;
  suggest: Suggestion[];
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
