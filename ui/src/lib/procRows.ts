// Turning a snapshot's processes into the rows of the processes table.
import { bundlePath } from './figures';
import type { PortHit, Proc } from './types';
import { desktopWords } from './words';

export type SortKey = 'name' | 'pid' | 'cpu' | 'mem' | 'gpu' | 'disk' | 'user' | 'app' | 'start';
export type Mode = 'list' | 'app' | 'tree';

export interface Filter {
  scope: 'all' | 'mine' | 'system';
  busy: boolean;
  big: boolean;
}

export interface ProcGroup {
  app: string;
  count: number;
  cpu: number;
  mem: number;
  gpu: number;
  diskR: number;
  diskW: number;
  exe: string;
  paused: number;
  bg: number;
  hang: number;
  unresp: boolean;
  hangProc: Proc | null;
  members: Proc[];
}

export interface TableRow {
  key: string;
  depth: number;
  proc?: Proc;
  group?: ProcGroup;
  expandable: boolean;
  expanded: boolean;
  childCount: number;
  dim: boolean;
}

const PORT_RE = /^(?::|：|端口\s*|port\s*)(\d{1,5})$/i;

/** The port of a port query (":9335", "：80", "端口 80", "Port443"), else null. */
export function parsePortQuery(q: string): number | null {
  const m = PORT_RE.exec(q.trim());
  return m ? Number(m[1]) : null;
}

/** Text match of one process against a lower-cased trimmed query. */
export function matchesText(p: Proc, q: string): boolean {
  if (!q) return true;
  if (/^\d+$/.test(q) && Number(q) === p.pid) return true;
  if (q === '已暂停') return p.paused;
  if (q === '效率核' || q === desktopWords('效率核')) return p.bg;
  const has = (s: string | undefined) => !!s && s.toLowerCase().includes(q);
  return has(p.name) || has(p.app) || has(p.exe) || (p.tags ?? []).some(has);
}

export const MB100 = 100 * 1_048_576;

export function matchesFilter(p: Proc, f: Filter, myUid: number | undefined): boolean {
  if (f.scope === 'mine' && p.uid !== myUid) return false;
  if (f.scope === 'system' && p.uid === myUid) return false;
  if (f.busy && p.cpu < 1) return false;
  if (f.big && p.mem < MB100) return false;
  return true;
}

export const activeFilterCount = (f: Filter) => (f.scope !== 'all' ? 1 : 0) + (f.busy ? 1 : 0) + (f.big ? 1 : 0);

/** Descending by default, except for the text columns. */
export const defaultDesc = (k: SortKey) => !(k === 'name' || k === 'user' || k === 'app');

function procValue(p: Proc, k: SortKey): number | string {
  switch (k) {
    case 'name':
      return (p.name ?? '').toLowerCase();
    case 'pid':
      return p.pid;
    case 'cpu':
      return p.cpu;
    case 'mem':
      return p.mem;
    case 'gpu':
      return p.gpu;
    case 'disk':
      return p.diskR + p.diskW;
    case 'user':
      return p.user ?? '';
    case 'app':
      return (p.app ?? '').toLowerCase();
    case 'start':
      return p.start;
  }
}

const cmp = (a: number | string, b: number | string) => (a < b ? -1 : a > b ? 1 : 0);

/** Indexes into `list` in table order. */
function sortedOrder(list: readonly Proc[], key: SortKey, desc: boolean): number[] {
  // Each value is read once, not twice per comparison: the list is sorted
  // anew on every sample.
  const n = list.length;
  const vals = new Array<number | string>(n);
  const order = new Array<number>(n);
  for (let i = 0; i < n; i++) {
    vals[i] = procValue(list[i], key);
    order[i] = i;
  }
  const sign = desc ? -1 : 1;
  order.sort((i, j) => sign * cmp(vals[i], vals[j]) || list[i].pid - list[j].pid);
  return order;
}

export function sortProcs(list: readonly Proc[], key: SortKey, desc: boolean): Proc[] {
  const order = sortedOrder(list, key, desc);
  const out = new Array<Proc>(order.length);
  for (let i = 0; i < order.length; i++) out[i] = list[order[i]];
  return out;
}

function groupValue(g: ProcGroup, k: SortKey): number | string {
  switch (k) {
    case 'cpu':
      return g.cpu;
    case 'mem':
      return g.mem;
    case 'gpu':
      return g.gpu;
    case 'disk':
      return g.diskR + g.diskW;
    case 'pid':
      return g.count;
    default:
      return g.app.toLowerCase();
  }
}

export function makeGroups(procs: readonly Proc[]): ProcGroup[] {
  const map = new Map<string, ProcGroup>();
  for (const p of procs) {
    let g = map.get(p.app);
    if (!g) {
      g = {
        app: p.app,
        count: 0,
        cpu: 0,
        mem: 0,
        gpu: 0,
        diskR: 0,
        diskW: 0,
        exe: '',
        paused: 0,
        bg: 0,
        hang: 0,
        unresp: false,
        hangProc: null,
        members: [],
      };
      map.set(p.app, g);
    }
    g.count++;
    g.cpu += p.cpu;
    g.mem += p.mem;
    g.gpu += p.gpu;
    g.diskR += p.diskR;
    g.diskW += p.diskW;
    if (!g.exe && bundlePath(p.exe)) g.exe = p.exe;
    if (p.paused) g.paused++;
    if (p.bg) g.bg++;
    const h = p.hang ?? 0;
    if ((p.unresp || h > 0) && (!g.hangProc || h > g.hang)) {
      g.hang = h;
      g.unresp = !!p.unresp;
      g.hangProc = p;
    }
    g.members.push(p);
  }
  return [...map.values()];
}

export interface BuildInput {
  procs: readonly Proc[];
  mode: Mode;
  query: string;
  /** Pids of a port lookup while a port query is active, else null. */
  portPids: Set<number> | null;
  filter: Filter;
  myUid: number | undefined;
  sortKey: SortKey;
  sortDesc: boolean;
  expanded: Set<string>;
}

const procRow = (p: Proc, depth: number): TableRow => ({
  key: `p:${p.pid}`,
  depth,
  proc: p,
  expandable: false,
  expanded: false,
  childCount: 0,
  dim: false,
});

// A row of the flat list: every process gets one on every sample, and only
// the few in view are drawn. Its process is its only own field (the rest is
// the same for every list row) and its key is made when read, so a sample of
// a thousand processes leaves a thousand small objects to collect, not a
// thousand records and key strings.
class ListRow implements TableRow {
  declare depth: number;
  declare expandable: boolean;
  declare expanded: boolean;
  declare childCount: number;
  declare dim: boolean;
  constructor(readonly proc: Proc) {}
  get key() {
    return `p:${this.proc.pid}`;
  }
}
Object.assign(ListRow.prototype, { depth: 0, expandable: false, expanded: false, childCount: 0, dim: false });

/** Whether two rows draw the same thing (a group row's sums are new each sample). */
export function sameRow(a: TableRow, b: TableRow): boolean {
  return (
    a.proc === b.proc &&
    a.group === b.group &&
    a.key === b.key &&
    a.depth === b.depth &&
    a.expandable === b.expandable &&
    a.expanded === b.expanded &&
    a.childCount === b.childCount &&
    a.dim === b.dim
  );
}

export const MAX_TREE_DEPTH = 40;

/**
 * The processes that pass the search (or port lookup) and the filters: the
 * list itself when nothing is asked (the usual sample, no copy of it).
 */
export function filterProcs(
  inp: Pick<BuildInput, 'procs' | 'query' | 'portPids' | 'filter' | 'myUid'>,
): readonly Proc[] {
  const q = inp.query.trim().toLowerCase();
  if (!inp.portPids && !q && activeFilterCount(inp.filter) === 0) return inp.procs;
  return inp.procs.filter(
    (p) => (inp.portPids ? inp.portPids.has(p.pid) : matchesText(p, q)) && matchesFilter(p, inp.filter, inp.myUid),
  );
}

/** `kept` is `filterProcs(inp)` when the caller has it already. */
export function buildRows(inp: BuildInput, kept: readonly Proc[] = filterProcs(inp)): TableRow[] {
  const q = inp.query.trim().toLowerCase();
  const textOn = inp.portPids === null && q !== '';

  if (inp.mode === 'list') {
    const order = sortedOrder(kept, inp.sortKey, inp.sortDesc);
    const rows = new Array<TableRow>(order.length);
    for (let i = 0; i < order.length; i++) rows[i] = new ListRow(kept[order[i]]);
    return rows;
  }

  if (inp.mode === 'app') {
    const groups = makeGroups(kept).sort((a, b) => {
      const c = cmp(groupValue(a, inp.sortKey), groupValue(b, inp.sortKey));
      return inp.sortDesc ? -c : c;
    });
    const autoOpen = textOn && groups.length <= 3;
    const rows: TableRow[] = [];
    for (const g of groups) {
      const key = `g:${g.app}`;
      const open = inp.expanded.has(key) || autoOpen;
      rows.push({ key, depth: 0, group: g, expandable: true, expanded: open, childCount: g.count, dim: false });
      if (open) for (const p of sortProcs(g.members, inp.sortKey, inp.sortDesc)) rows.push(procRow(p, 1));
    }
    return rows;
  }

  // tree
  const byPid = new Map<number, Proc>();
  for (const p of inp.procs) byPid.set(p.pid, p);
  const parentOf = (p: Proc) => (p.ppid !== p.pid && byPid.has(p.ppid) ? byPid.get(p.ppid)! : null);
  const anyFilter =
    inp.portPids !== null || q !== '' || inp.filter.scope !== 'all' || inp.filter.busy || inp.filter.big;

  // Without a filter every process is kept: no sets of every pid per sample.
  let keep: Set<number> | null = null;
  const matched = anyFilter ? new Set(kept.map((p) => p.pid)) : null;
  if (matched) {
    keep = new Set(matched);
    for (const p of kept) {
      let cur = parentOf(p);
      const seen = new Set<number>([p.pid]);
      for (let step = 0; cur && step < 60 && !seen.has(cur.pid); step++) {
        seen.add(cur.pid);
        keep.add(cur.pid);
        cur = parentOf(cur);
      }
    }
  }

  const children = new Map<number, Proc[]>();
  const roots: Proc[] = [];
  for (const p of inp.procs) {
    if (keep && !keep.has(p.pid)) continue;
    const par = parentOf(p);
    if (par && (!keep || keep.has(par.pid))) {
      if (!children.has(par.pid)) children.set(par.pid, []);
      children.get(par.pid)!.push(p);
    } else {
      roots.push(p);
    }
  }

  const rows: TableRow[] = [];
  const visited = new Set<number>();
  const walk = (list: Proc[], depth: number) => {
    for (const p of sortProcs(list, inp.sortKey, inp.sortDesc)) {
      if (visited.has(p.pid)) continue;
      visited.add(p.pid);
      const kids = children.get(p.pid) ?? [];
      const key = `t:${p.pid}`;
      const open = kids.length > 0 && (anyFilter || inp.expanded.has(key));
      rows.push({
        key,
        depth,
        proc: p,
        expandable: kids.length > 0,
        expanded: open,
        childCount: kids.length,
        dim: !!matched && !matched.has(p.pid),
      });
      if (open && depth + 1 < MAX_TREE_DEPTH) walk(kids, depth + 1);
    }
  };
  walk(roots, 0);
  return rows;
}

/** Merges a port lookup per pid (listening wins), listening first. */
export function mergePortHits(hits: readonly PortHit[]) {
  const map = new Map<number, PortHit & { count: number; listening: boolean }>();
  for (const h of hits) {
    const listening = /LISTEN/i.test(h.state ?? '');
    const cur = map.get(h.pid);
    if (!cur) map.set(h.pid, { ...h, count: 1, listening });
    else {
      cur.count++;
      if (listening && !cur.listening) Object.assign(cur, h, { count: cur.count, listening: true });
    }
  }
  const list = [...map.values()];
  return [...list.filter((h) => h.listening), ...list.filter((h) => !h.listening)];
}
