// Words, filters, sorting and the idle-port judgement of the ports page.
import { fmtSince } from '../../lib/format';
import type { PortRow, Proc } from '../../lib/types';

export type { PortRow, PortHolder, PortConn, PortView } from '../../lib/types';

export const portProcNames: Record<string, string> = {
  ControlCenter: '隔空播放接收器（系统设置 → 通用 → 隔空投送与接力 里能关）',
  rapportd: '接力、通用控制：和 iPhone、iPad 互通的系统服务',
  mDNSResponder: 'Bonjour：在局域网里找打印机和别的设备',
  sharingd: '隔空投送',
  remoted: '系统的远程调试服务',
  WeChat: '微信自己用的本机端口',
  Code: 'VS Code 的本机服务（扩展、调试）',
  nginx: '网页服务器',
  mysqld: 'MySQL 数据库',
  'redis-server': 'Redis',
  postgres: 'PostgreSQL 数据库',
};

export const wellKnownPorts: Record<number, string> = {
  22: 'SSH 远程登录',
  53: '域名解析',
  80: '网站（HTTP）',
  443: '网站（HTTPS）',
  3306: 'MySQL 数据库',
  5432: 'PostgreSQL 数据库',
  5353: 'Bonjour 局域网发现',
  5173: 'Vite 开发服务的默认端口',
  6379: 'Redis',
  9229: 'Node 调试',
  27017: 'MongoDB',
};

const STATE_WORDS: Record<string, string> = {
  ESTABLISHED: '连着',
  TIME_WAIT: '刚断开',
  CLOSE_WAIT: '对方断了，等它关',
  FIN_WAIT_1: '正在断开',
  FIN_WAIT_2: '正在断开',
  LAST_ACK: '正在断开',
  CLOSING: '正在断开',
  SYN_SENT: '正在连',
  SYN_RECEIVED: '正在连',
  LISTEN: '在监听',
  CLOSED: '已关',
};
export const connStateWord = (state: string): string => (state ? (STATE_WORDS[state] ?? state) : '—');

export const idleRiskNotes: Record<string, string> = {
  claude: '是 Claude Code，关了会断掉正在用的会话',
  codex: '是 Codex，关了会断掉正在用的会话',
  mysqld: '是 MySQL 数据库，别的程序可能要用',
  mariadbd: '是数据库，别的程序可能要用',
  postgres: '是 PostgreSQL 数据库，别的程序可能要用',
  mongod: '是 MongoDB 数据库，别的程序可能要用',
  'redis-server': '是 Redis，别的程序可能要用',
  nginx: '是网页服务器，网站要靠它',
  httpd: '是网页服务器，网站要靠它',
  sshd: '是远程登录服务',
  ollama: '是本机大模型服务，用的时候才有连接',
};

export const IDLE_THRESHOLDS: { secs: number; label: string }[] = [
  { secs: 1800, label: '30 分钟' },
  { secs: 7200, label: '2 小时' },
  { secs: 21600, label: '6 小时' },
  { secs: 86400, label: '1 天' },
];
export const DEFAULT_IDLE_SECS = 7200;
export function readIdleSecs(stored: string | null): number {
  const v = Number(stored);
  return IDLE_THRESHOLDS.some((t) => t.secs === v) && stored !== null && stored.trim() !== '' ? v : DEFAULT_IDLE_SECS;
}
export const thresholdLabel = (secs: number) => IDLE_THRESHOLDS.find((t) => t.secs === secs)?.label ?? '';

/** pid → its "调试端口…" tag, made once per sample so a table asks in constant time. */
export type DebugTags = ReadonlyMap<number, string>;
export function debugTagIndex(procs: readonly Proc[]): DebugTags {
  const out = new Map<number, string>();
  for (const p of procs) {
    const tag = p.tags?.find((t) => t.startsWith('调试端口'));
    if (tag) out.set(p.pid, tag);
  }
  return out;
}

/** What the port is for: a debugging browser's tag, the process name, the port number. */
export function portPurpose(port: number, name: string, pid: number, procs: readonly Proc[] | DebugTags = []): string {
  const tag =
    procs instanceof Map
      ? procs.get(pid)
      : (procs as readonly Proc[]).find((p) => p.pid === pid)?.tags?.find((t) => t.startsWith('调试端口'));
  // Port 0 asks the system for any free port: the row's own port is the one it got.
  if (tag) return `浏览器${/^调试端口 0+$/.test(tag) ? `调试端口 ${port}` : tag}（自动化、录屏脚本开的）`;
  return portProcNames[name] ?? wellKnownPorts[port] ?? '';
}

/** Whether the row's process is in the sample (its figures and arguments are known). */
export const sampled = (r: Pick<PortRow, 'start'>) => r.start > 0;

/**
 * Why a port cannot be closed from here: a holder whose process could not
 * be read (another user's; pid 0). Ending "whoever holds the port" with
 * administrator rights would end a process nobody was shown, so the action
 * is refused instead.
 */
export function closeBlockedReason(holders: readonly { pid: number; user: string }[]): string {
  const h = holders.find((x) => x.pid === 0);
  if (!h) return '';
  return `读不到占着它的进程（${h.user ? `${h.user} 的` : '别的用户的'}），没法从这里结束`;
}

/**
 * The detail's subtitle naming who holds the port: the process, or, where
 * the process can't be read (another user's), its owner.
 */
export function heldByText(h: { name: string; user: string }): string {
  return h.name ? `${h.name} 占着` : `${h.user || '别的用户'} 的进程占着`;
}

/** The IPv4 address an IPv4-mapped IPv6 address carries; others unchanged. */
export function unmapAddr(addr: string): string {
  const m = /^::ffff:(\d{1,3}(?:\.\d{1,3}){3})$/i.exec(addr);
  return m ? m[1] : addr;
}

export function bindWord(addr: string): string {
  const a = unmapAddr(addr);
  if (a === '*' || a === '0.0.0.0' || a === '::') return '所有网卡：本机、局域网里别的电脑都能连';
  if (a.startsWith('127.') || a === '::1' || a === 'localhost') return '只有本机能连';
  return '只在这个地址上：同一个网络里的电脑能连';
}

export const isLoopback = (addr: string) => {
  const a = unmapAddr(addr);
  return a.startsWith('127.') || a === '::1' || a === 'localhost';
};

export { shortHome } from '../../lib/home';
import { shortHome } from '../../lib/home';

export function shortPath(path: string): string {
  if ([...path].length <= 14 || !path.includes('/')) return path;
  const parts = path.split('/').filter((p) => p !== '');
  const last = parts[parts.length - 1] ?? '';
  if ([...last].length <= 4 && parts.length >= 2) return `…/${parts[parts.length - 2]}/${last}`;
  return `…/${last}`;
}

const dirOf = (p: string) => (p.includes('/') ? p.slice(0, p.lastIndexOf('/')) || '/' : '');

/** Where the process was started from. */
export function portOrigin(r: Pick<PortRow, 'exe' | 'cwd' | 'app' | 'name'>): string {
  const bundle = /([^/]+)\.app\//.exec(r.exe ?? '');
  const cwd = r.cwd ?? '';
  if (bundle && (cwd === '' || cwd === '/' || cwd.includes('.app/'))) {
    return r.app && r.app !== '系统' ? r.app : bundle[1];
  }
  const home = shortHome(cwd);
  if (home) return home;
  if (r.app && r.app !== r.name && r.app !== '系统') return r.app;
  return shortHome(dirOf(r.exe ?? ''));
}

export const inUse = (r: Pick<PortRow, 'conns' | 'watched' | 'idle'>) => r.conns > 0 || (r.watched > 0 && r.idle < 60);
export const neverUsed = (r: Pick<PortRow, 'watched' | 'idle'>) => r.idle >= r.watched - 30;

export function fmtIdle(s: number): string {
  if (s >= 86400) return `${Math.floor(s / 86400)} 天`;
  if (s >= 3600) return `${Math.floor(s / 3600)} 小时`;
  if (s >= 60) return `${Math.floor(s / 60)} 分钟`;
  return `${Math.max(0, Math.floor(s))} 秒`;
}

export function idleText(r: PortRow): string {
  if (inUse(r)) return '在用';
  if (r.watched === 0) return '—';
  return `${neverUsed(r) ? '≥ ' : ''}${fmtIdle(r.idle)}`;
}

export const keepKey = (proto: string, port: number) => `${proto}:${port}`;

// ---- filtering and sorting ---------------------------------------------

export type ProtoChoice = 'TCP' | 'UDP' | 'all';
export type WhoChoice = 'all' | 'mine' | 'others';

export interface PortFilter {
  proto: ProtoChoice;
  who: WhoChoice;
  exposedOnly: boolean;
  query: string;
}

/** A port query (":" then digits) past the largest port: the number it names, else null. */
export function notAPort(q: string): string | null {
  const m = /^[:：](\d+)$/.exec(q.trim());
  return m && Number(m[1]) > 65535 ? m[1] : null;
}

export function normQuery(q: string): string {
  const t = q.trim().toLowerCase();
  return t.startsWith(':') || t.startsWith('：') ? t.slice(1) : t;
}

export function matchesQuery(r: PortRow, q: string, purpose: string): boolean {
  if (!q) return true;
  if (/^\d+$/.test(q)) return String(r.port).startsWith(q) || String(r.pid) === q;
  const hay = [r.name, r.app, r.cwd, r.cmd.join(' '), r.addrs.join(' '), purpose];
  return hay.some((h) => (h ?? '').toLowerCase().includes(q));
}

export function filterRows(
  rows: readonly PortRow[],
  f: PortFilter,
  myUid: number | undefined,
  purposeOf: (r: PortRow) => string,
): PortRow[] {
  const q = normQuery(f.query);
  return rows.filter((r) => {
    if (f.proto !== 'all' && r.proto !== f.proto) return false;
    if (f.who === 'mine' && r.uid !== myUid) return false;
    if (f.who === 'others' && r.uid === myUid) return false;
    if (f.exposedOnly && !r.exposed) return false;
    return matchesQuery(r, q, purposeOf(r));
  });
}

export type SortKey = 'port' | 'name' | 'from' | 'exposed' | 'conns' | 'idle' | 'traffic' | 'cpu' | 'mem' | 'start';
export const SORT_ASC_FIRST: SortKey[] = ['port', 'name', 'from'];

function sortValue(r: PortRow, k: SortKey): number | string {
  switch (k) {
    case 'port':
      return r.port;
    case 'name':
      return (r.name ?? '').toLowerCase();
    case 'from':
      return portOrigin(r).toLowerCase();
    case 'exposed':
      return r.exposed ? 1 : 0;
    case 'conns':
      return r.conns;
    case 'idle':
      return inUse(r) ? -1 : r.watched === 0 ? -2 : r.idle;
    case 'traffic':
      return r.rx + r.tx;
    case 'cpu':
      return r.cpu ?? 0;
    case 'mem':
      return r.mem;
    case 'start':
      return r.start;
  }
}

export function sortRows(rows: readonly PortRow[], key: SortKey, desc: boolean): PortRow[] {
  return [...rows].sort((a, b) => {
    const va = sortValue(a, key);
    const vb = sortValue(b, key);
    if (va !== vb) {
      const c = va < vb ? -1 : 1;
      return desc ? -c : c;
    }
    return a.port - b.port || a.pid - b.pid;
  });
}

// ---- idle-port clean ---------------------------------------------------

export interface IdleCandidate {
  pid: number;
  name: string;
  ports: { proto: string; port: number }[];
  from: string;
  idle: number;
  atLeast: boolean;
  mem: number;
  safe: boolean;
  why: string;
}

export function riskNote(r: PortRow): string {
  const named = idleRiskNotes[r.name];
  if (named) return named;
  if (/\/\.(vscode|cursor|windsurf)\/extensions\//.test(r.exe ?? '')) return '是编辑器插件开的，关了插件会出问题';
  if ((r.exe ?? '').includes('.app/')) return `是「${r.app || r.name}」自己用的端口，关了它可能出问题`;
  if (r.launchd) return '是开机自启项，关了会被马上重开；要停得先停用自启项';
  return '';
}

export function idlePortCandidates(
  rows: readonly PortRow[],
  threshold: number,
  myUid: number | undefined,
  kept: readonly string[],
  now = Date.now(),
): IdleCandidate[] {
  const byPid = new Map<number, PortRow[]>();
  for (const r of rows) {
    if (myUid === undefined || r.uid !== myUid) continue;
    const list = byPid.get(r.pid);
    if (list) list.push(r);
    else byPid.set(r.pid, [r]);
  }
  const out: IdleCandidate[] = [];
  for (const [pid, list] of byPid) {
    if (list.some((r) => inUse(r) || r.idle < threshold || kept.includes(keepKey(r.proto, r.port)))) continue;
    const r = list[0];
    const idle = Math.min(...list.map((x) => x.idle));
    const atLeast = list.every(neverUsed);
    const from = portOrigin(r);
    const age = `${atLeast ? '至少 ' : ''}${fmtSince(now / 1000 - idle, now)}`;
    const risk = riskNote(r);
    out.push({
      pid,
      name: r.name,
      ports: list.map((x) => ({ proto: x.proto, port: x.port })).sort((a, b) => a.port - b.port),
      from,
      idle,
      atLeast,
      mem: r.mem,
      safe: !risk,
      why: risk || `${age}没人连过${from ? `，在 ${from} 启动的` : ''}`,
    });
  }
  return out.sort((a, b) => Number(b.safe) - Number(a.safe) || b.idle - a.idle);
}

/**
 * The check boxes of the clean dialog across refreshes: the safe candidates
 * are checked when the threshold changes or a new candidate appears; a
 * candidate that leaves (kept, or ended) just drops out, and the user's own
 * choices stay.
 */
export interface CheckState {
  threshold: number;
  pids: number[];
  checked: Set<number>;
}
export function nextChecks(prev: CheckState | null, threshold: number, cands: readonly IdleCandidate[]): CheckState {
  const pids = cands.map((c) => c.pid);
  const grew = !prev || prev.threshold !== threshold || pids.some((p) => !prev.pids.includes(p));
  const checked = grew
    ? new Set(cands.filter((c) => c.safe).map((c) => c.pid))
    : new Set([...prev!.checked].filter((p) => pids.includes(p)));
  return { threshold, pids, checked };
}

// ---- copying a command -------------------------------------------------

/** One argument as a POSIX shell reads it back unchanged. */
export function quoteArg(a: string): string {
  if (a !== '' && /^[A-Za-z0-9_@%+=:,./-]+$/.test(a)) return a;
  return `'${a.replace(/'/g, `'\\''`)}'`;
}
export const quoteCmd = (args: readonly string[]) => args.map(quoteArg).join(' ');
