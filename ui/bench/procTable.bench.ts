// The processes table taking one sample, 1,300 processes, in the list by
// CPU and by memory: the page's rows plus Svelte's updates of the rows in
// view (jsdom stands in for WebKit, so only the script's share counts).
// Run: cd ui && npx vitest bench --run bench/procTable
import { flushSync, mount, unmount } from 'svelte';
import { afterAll, bench, describe } from 'vitest';
import ProcTable from '../src/lib/components/ProcTable.svelte';
import { buildRows, type SortKey } from '../src/lib/procRows';
import type { Proc } from '../src/lib/types';
import { fakeProc } from './fakeProc';
import { rawProps } from './reactive.svelte';

const N = 1300;

function first(): Proc[] {
  const out: Proc[] = [];
  for (let pid = 1; pid <= N; pid++) {
    const app = pid <= 300 ? `app${pid % 60}` : 'sleep';
    out.push(
      fakeProc(pid, app, {
        name: pid <= 300 ? `proc-${pid}` : 'sleep',
        cpu: pid <= 60 ? (pid * 7) % 30 : 0,
        mem: ((pid * 7919) % 500) * 1_048_576,
        start: 1_700_000_000 - pid * 60,
      }),
    );
  }
  return out;
}

// As the feed delivers samples: the processes a sample did not change keep
// their objects; ~40 of the busy ones get new figures.
function ticker() {
  let live = first();
  let seed = 7;
  let ts = 1_700_000_000_000;
  return () => {
    live = live.slice();
    for (let k = 0; k < 40; k++) {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      const i = seed % 60;
      live[i] = { ...live[i], cpu: ((seed >>> 8) % 3000) / 100 };
    }
    ts += 2000;
    return { procs: live, ts };
  };
}

function table(sortKey: SortKey) {
  const next = ticker();
  const target = document.createElement('div');
  document.body.appendChild(target);
  const props = rawProps({
    rows: [] as ReturnType<typeof buildRows>,
    sortKey,
    sortDesc: true,
    selected: new Set<number>(),
    myUid: 1000 as number | undefined,
    now: 0,
  });
  const take = () => {
    const s = next();
    props.rows = buildRows({
      procs: s.procs,
      mode: 'list',
      query: '',
      portPids: null,
      filter: { scope: 'all', busy: false, big: false },
      myUid: 1000,
      sortKey,
      sortDesc: true,
      expanded: new Set(),
    });
    props.now = s.ts;
    flushSync();
  };
  take();
  const app = mount(ProcTable, { target, props });
  flushSync();
  return { take, end: () => (unmount(app), target.remove()) };
}

describe('table per sample, 1,300 processes', () => {
  const byCpu = table('cpu');
  const byMem = table('mem');
  afterAll(() => {
    byCpu.end();
    byMem.end();
  });
  bench('list by CPU', () => byCpu.take());
  bench('list by memory', () => byMem.take());
});
