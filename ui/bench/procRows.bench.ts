// The processes table's rows for one sample at 1,300 processes, in each mode.
// Run: cd ui && npx vitest bench --run bench/procRows
import { bench, describe } from 'vitest';
import { buildRows, filterProcs, type BuildInput, type Mode } from '../src/lib/procRows';
import type { Proc } from '../src/lib/types';
import { fakeProc } from './fakeProc';

const N = 1300;

// A desktop-like tree: init, a few dozen services and session leaders under
// it, apps with helpers under those, and 1,000 idle children of one shell.
function sample(seed: number): Proc[] {
  let x = seed;
  const rnd = () => (x = (Math.imul(x, 1103515245) + 12345) >>> 0) / 2 ** 32;
  const out: Proc[] = [];
  for (let pid = 1; pid <= N; pid++) {
    const ppid = pid === 1 ? 0 : pid <= 40 ? 1 : pid <= 300 ? 2 + Math.floor(rnd() * 38) : 300;
    const app = pid <= 300 ? `app${pid % 60}` : 'sleep';
    out.push(
      fakeProc(pid, app, {
        ppid,
        name: pid <= 300 ? `proc-${pid}` : 'sleep',
        cpu: pid <= 60 ? rnd() * 30 : 0,
        mem: Math.floor(rnd() * 500 * 1_048_576),
        diskR: pid <= 20 ? Math.floor(rnd() * 1e6) : 0,
      }),
    );
  }
  return out;
}

const ticks = [1, 2, 3, 4].map(sample);
let t = 0;
const input = (mode: Mode, query = ''): BuildInput => ({
  procs: ticks[t++ % ticks.length],
  mode,
  query,
  portPids: null,
  filter: { scope: 'all', busy: false, big: false },
  myUid: 1000,
  sortKey: 'cpu',
  sortDesc: true,
  expanded: new Set(['t:1', 't:300', 'g:app1']),
});

describe('rows for one sample, 1,300 processes', () => {
  for (const mode of ['list', 'app', 'tree'] as Mode[]) {
    bench(mode, () => {
      const inp = input(mode);
      buildRows(inp, filterProcs(inp));
    });
  }
  bench('tree, searching', () => {
    const inp = input('tree', 'proc-2');
    buildRows(inp, filterProcs(inp));
  });
});
