import { describe, expect, it } from 'vitest';
import {
  buildRows,
  defaultDesc,
  matchesText,
  mergePortHits,
  parsePortQuery,
  sortProcs,
  type BuildInput,
} from '../src/lib/procRows';
import { MiB, proc } from './fixtures';

describe('port queries', () => {
  it.each([
    [':9335', 9335],
    ['：80', 80],
    [' :443 ', 443],
    ['端口8080', 8080],
    ['端口 8080', 8080],
    ['port22', 22],
    ['PORT 22', 22],
    ['Port  5', 5],
    [':65535', 65535],
    ['9335', null], // digits alone: pid or text
    ['port 123456', null], // six digits
    [':', null],
    [': 80', null],
    ['port:80', null],
    ['sport 80', null],
    [':80x', null],
  ])('%j → %s', (q, want) => expect(parsePortQuery(q)).toBe(want));
});

describe('text search', () => {
  const p = proc({ pid: 123, name: 'node', app: 'Code', exe: '/usr/bin/node', tags: ['调试端口 9229'] });
  it.each([
    ['', true],
    ['123', true],
    ['12', false],
    ['node', true],
    ['code', true],
    ['/usr/bin', true],
    ['调试', true],
    ['已暂停', false],
    ['效率核', false],
    ['chrome', false],
  ])('%j matches: %s', (q, want) => expect(matchesText(p, q)).toBe(want));

  it('a digit query that is no pid still matches names with the digits', () => {
    expect(matchesText(proc({ pid: 5, name: 'python3.12' }), '3')).toBe(true);
  });

  it('the paused and throttled words match states', () => {
    expect(matchesText(proc({ pid: 5, paused: true }), '已暂停')).toBe(true);
    expect(matchesText(proc({ pid: 5, bg: true }), '效率核')).toBe(true);
  });
});

const base = (over: Partial<BuildInput>): BuildInput => ({
  procs: [],
  mode: 'list',
  query: '',
  portPids: null,
  filter: { scope: 'all', busy: false, big: false },
  myUid: 1000,
  sortKey: 'cpu',
  sortDesc: true,
  expanded: new Set(['t:1']),
  ...over,
});

describe('list mode', () => {
  const procs = [
    proc({ pid: 3, name: 'b', cpu: 5, mem: 200 * MiB, uid: 0 }),
    proc({ pid: 1, name: 'A', cpu: 5, mem: 10 * MiB }),
    proc({ pid: 2, name: 'c', cpu: 0.5, mem: 300 * MiB }),
  ];
  const pids = (o: Partial<BuildInput>) => buildRows(base({ procs, ...o })).map((r) => r.proc!.pid);

  it('sorts with ties by pid ascending', () => {
    expect(pids({})).toEqual([1, 3, 2]);
    expect(pids({ sortKey: 'name', sortDesc: false })).toEqual([1, 3, 2]);
    expect(pids({ sortKey: 'mem', sortDesc: false })).toEqual([1, 3, 2]);
  });

  it.each([
    [{ scope: 'mine', busy: false, big: false }, [1, 2]],
    [{ scope: 'system', busy: false, big: false }, [3]],
    [{ scope: 'all', busy: true, big: false }, [1, 3]],
    [{ scope: 'all', busy: false, big: true }, [3, 2]],
  ] as const)('filter %j', (filter, want) => expect(pids({ filter: { ...filter } })).toEqual(want));

  it('a port query keeps only the lookup pids and ignores the text', () => {
    expect(pids({ query: ':80', portPids: new Set([2]) })).toEqual([2]);
  });

  it("list rows read as the other modes' process rows do", () => {
    const rows = buildRows(base({ procs }));
    expect(rows.map((r) => [r.key, r.depth, r.expandable, r.expanded, r.childCount, r.dim, r.group])).toEqual(
      [1, 3, 2].map((pid) => [`p:${pid}`, 0, false, false, 0, false, undefined]),
    );
    expect({ ...rows[0] }.proc).toBe(procs[1]);
  });

  it('text columns start ascending, numbers descending', () => {
    expect(['name', 'user', 'app'].map((k) => defaultDesc(k as any))).toEqual([false, false, false]);
    expect(defaultDesc('start')).toBe(true);
    expect(
      sortProcs([proc({ pid: 1, start: 10 }), proc({ pid: 2, start: 20 })], 'start', true).map((p) => p.pid),
    ).toEqual([2, 1]);
  });
});

describe('app mode', () => {
  const procs = [
    proc({ pid: 1, app: 'Chrome', cpu: 10, paused: true }),
    proc({ pid: 2, app: 'Chrome', cpu: 20, hang: 5 }),
    proc({ pid: 3, app: 'Slack', cpu: 40 }),
    proc({ pid: 4, app: 'Zed', cpu: 1 }),
  ];

  it('groups collapsed unless expanded, sorted by the metric', () => {
    const rows = buildRows(base({ procs, mode: 'app', expanded: new Set(['g:Chrome']) }));
    expect(rows.map((r) => r.key)).toEqual(['g:Slack', 'g:Chrome', 'p:2', 'p:1', 'g:Zed']);
    const chrome = rows[1].group!;
    expect(chrome).toMatchObject({ count: 2, cpu: 30, paused: 1, hang: 5 });
    expect(chrome.hangProc?.pid).toBe(2);
    expect(rows[2].depth).toBe(1);
  });

  it('a text query with at most 3 groups opens them all', () => {
    const rows = buildRows(base({ procs, mode: 'app', query: 'c', expanded: new Set() }));
    expect(rows.filter((r) => r.group).every((r) => r.expanded)).toBe(true);
    expect(rows.some((r) => r.key === 'p:1')).toBe(true);
  });

  it('the pid column sorts groups by count', () => {
    const rows = buildRows(base({ procs, mode: 'app', sortKey: 'pid', sortDesc: true, expanded: new Set() }));
    expect(rows[0].key).toBe('g:Chrome');
  });
});

describe('tree mode', () => {
  // 1 → 10 → 20 → 30 (deep), 1 → 11; 99 orphan (parent unknown)
  const procs = [
    proc({ pid: 1, ppid: 0, name: 'init' }),
    proc({ pid: 10, ppid: 1, name: 'shell' }),
    proc({ pid: 11, ppid: 1, name: 'daemon' }),
    proc({ pid: 20, ppid: 10, name: 'make' }),
    proc({ pid: 30, ppid: 20, name: 'deepthing' }),
    proc({ pid: 99, ppid: 555, name: 'orphan' }),
  ];
  const view = (rows: ReturnType<typeof buildRows>) =>
    rows.map((r) => `${r.proc!.pid}@${r.depth}${r.dim ? 'd' : ''}${r.expanded ? '+' : ''}`);

  it('without search follows the expanded set ("t:1" open at first)', () => {
    const rows = buildRows(base({ procs, mode: 'tree', sortKey: 'pid', sortDesc: false }));
    expect(view(rows)).toEqual(['1@0+', '10@1', '11@1', '99@0']);
    expect(rows.find((r) => r.proc!.pid === 10)).toMatchObject({ expandable: true, childCount: 1 });
  });

  it('searching a deep process shows its ancestors dimmed and expanded', () => {
    const rows = buildRows(base({ procs, mode: 'tree', query: 'deepthing', expanded: new Set() }));
    expect(view(rows)).toEqual(['1@0d+', '10@1d+', '20@2d+', '30@3']);
    expect(rows[0].childCount).toBe(1); // only kept children count
  });

  it("clearing the search gives back the user's expanded set", () => {
    const expanded = new Set(['t:1', 't:10']);
    buildRows(base({ procs, mode: 'tree', query: 'deep', expanded }));
    const rows = buildRows(base({ procs, mode: 'tree', expanded, sortKey: 'pid', sortDesc: false }));
    expect(view(rows)).toEqual(['1@0+', '10@1+', '20@2', '11@1', '99@0']);
  });

  it('survives a parent loop and a self-parented process', () => {
    const loop = [proc({ pid: 5, ppid: 6 }), proc({ pid: 6, ppid: 5 }), proc({ pid: 7, ppid: 7, name: 'selfish' })];
    const rows = buildRows(base({ procs: loop, mode: 'tree', query: 'selfish' }));
    expect(view(rows)).toEqual(['7@0']);
    expect(() => buildRows(base({ procs: loop, mode: 'tree', query: 'p5' }))).not.toThrow();
  });

  it('stops 40 levels deep', () => {
    const chain = Array.from({ length: 50 }, (_, i) =>
      proc({ pid: i + 1, ppid: i, name: i === 49 ? 'leaf' : `n${i}` }),
    );
    const rows = buildRows(base({ procs: chain, mode: 'tree', query: 'leaf' }));
    expect(rows).toHaveLength(40);
    expect(Math.max(...rows.map((r) => r.depth))).toBe(39);
  });
});

describe('port hits', () => {
  it('merges per pid, a listening entry wins, listening first', () => {
    const hits = mergePortHits([
      { pid: 1, name: 'curl', proto: 'TCP', addr: '1.2.3.4:80', state: 'ESTABLISHED' },
      { pid: 2, name: 'nginx', proto: 'TCP', addr: '127.0.0.1:80', state: 'ESTABLISHED' },
      { pid: 2, name: 'nginx', proto: 'TCP', addr: '*:80', state: 'LISTEN' },
    ]);
    expect(hits.map((h) => [h.pid, h.count, h.listening, h.addr])).toEqual([
      [2, 2, true, '*:80'],
      [1, 1, false, '1.2.3.4:80'],
    ]);
  });
});
