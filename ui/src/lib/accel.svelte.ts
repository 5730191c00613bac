// The one-click speed-up: ends the suggested processes, politely first and by
// force after 3 s, then measures how much memory came free. One run per window.
import { api } from './api';
import { emitTo, errText } from './bridge';
import { stateView } from './feed';
import { showToast, store } from './store.svelte';
import type { ProcResult, Snapshot, Suggestion } from './types';

export interface AccelResult {
  ended: number;
  names: string[];
  forced: number;
  failed: string[];
  planned: number;
  memBefore: number;
  memAfter: number;
  memTotal: number;
  cpuBefore: number;
  cpuAfter: number;
}

export interface AccelState {
  open: boolean;
  phase: 'pick' | 'running' | 'done';
  list: Suggestion[];
  picked: string[];
  step: string;
  result: AccelResult | null;
}

const initial = (): AccelState => ({ open: false, phase: 'pick', list: [], picked: [], step: '', result: null });

export const accel: AccelState = $state(initial());

export function resetAccel() {
  Object.assign(accel, initial());
}

export const POLITE_WAIT_MS = 3000;
export const SETTLE_WAIT_MS = 1500;
const GONE = '不在了';

const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Memory freed by a run; never negative (other programs may grow meanwhile). */
export const freedOf = (r: AccelResult | null) => (r ? Math.max(0, r.memBefore - r.memAfter) : 0);

export const pickedList = () => accel.list.filter((s) => accel.picked.includes(s.id));

export function togglePick(id: string) {
  if (accel.phase !== 'pick') return;
  accel.picked = accel.picked.includes(id) ? accel.picked.filter((x) => x !== id) : [...accel.picked, id];
}

export function openAccel() {
  const sug = store.snap?.suggest ?? [];
  if (!sug.length) {
    showToast('现在没有该关的进程，电脑挺干净');
    return;
  }
  accel.list = sug.map((s) => ({ ...s }));
  accel.picked = sug.filter((s) => s.safe).map((s) => s.id);
  accel.phase = 'pick';
  accel.result = null;
  accel.step = '';
  accel.open = true;
}

export async function quickAccel() {
  openAccel();
  if (accel.open && accel.phase === 'pick' && accel.picked.length) await runAccel();
  else tellBall(0, 0);
}

export function closeAccel() {
  if (accel.phase === 'running') return;
  accel.open = false;
}

/** Tells the floating ball how the run went; the ball may not exist. */
export function tellBall(ended: number, freed: number) {
  try {
    void emitTo('ball', 'ball-accel', { ended, freed: Math.max(0, freed) }).catch(() => {});
  } catch {
    /* no ball to tell */
  }
}

/**
 * The first snapshot taken after `since` (ms), read from the core every 200 ms.
 * The core is asked directly because snapshot events stop once a window loses
 * focus. After `limit` ms the latest one read (or the store's) is given.
 */
export async function waitFreshSample(since: number, limit = 6000): Promise<Snapshot | null> {
  const end = Date.now() + limit;
  let latest: Snapshot | null = null;
  for (;;) {
    try {
      const r = await api.getState(stateView());
      if (r?.snapshot) {
        latest = r.snapshot;
        if (r.snapshot.ts > since) break;
      }
    } catch {
      /* asked again below */
    }
    if (Date.now() >= end) break;
    await wait(200);
  }
  if (latest && (!store.snap || latest.ts > store.snap.ts)) store.snap = latest;
  return latest ?? store.snap;
}

const failLine = (r: ProcResult) => `${r.name || r.pid}：${r.error}`;

export async function runAccel() {
  if (accel.phase === 'running') return;
  const chosen = pickedList();
  const before = store.snap;
  if (!chosen.length || !before) return;
  accel.phase = 'running';
  accel.step = `正在请 ${chosen.length} 个进程退出……`;

  const ended: number[] = [];
  const failed: string[] = [];
  let forced = 0;
  let result: AccelResult;
  try {
    const groups: [number[], boolean][] = [
      [chosen.filter((s) => s.tree).map((s) => s.pid), true],
      [chosen.filter((s) => !s.tree).map((s) => s.pid), false],
    ];
    for (const [pids, tree] of groups) {
      if (!pids.length) continue;
      for (const r of await api.killProcs(pids, false, tree)) {
        if (r.ok) ended.push(r.pid);
        else if (!r.error.includes(GONE)) failed.push(failLine(r));
      }
    }

    accel.step = '等它们收拾完……';
    await wait(POLITE_WAIT_MS);
    if (ended.length) {
      const alive = await api.alive(ended);
      const stuck = ended.filter((_, i) => alive[i]);
      if (stuck.length) {
        accel.step = `${stuck.length} 个 3 秒了还没退，强制结束……`;
        for (const r of await api.killProcs(stuck, true, false)) {
          if (r.ok) forced++;
          else if (!r.error.includes(GONE)) failed.push(failLine(r));
        }
      }
    }

    accel.step = '量一下腾出了多少……';
    const t = Date.now();
    await wait(SETTLE_WAIT_MS);
    const after = (await waitFreshSample(t)) ?? before;
    result = {
      ended: ended.length,
      names: chosen.map((s) => s.title),
      forced,
      failed,
      planned: chosen.reduce((a, s) => a + s.mem, 0),
      memBefore: before.mem.used,
      memAfter: after.mem.used,
      memTotal: before.mem.total,
      cpuBefore: before.cpu.total,
      cpuAfter: after.cpu.total,
    };
    if (store.detailPid !== null && ended.includes(store.detailPid)) store.detailPid = null;
  } catch (e) {
    // What was ended before the failure is still reported, not hidden as 0.
    failed.push(errText(e));
    result = {
      ended: ended.length,
      names: [],
      forced,
      failed,
      planned: 0,
      memBefore: 0,
      memAfter: 0,
      memTotal: 0,
      cpuBefore: 0,
      cpuAfter: 0,
    };
  }
  accel.result = result;
  accel.phase = 'done';
  tellBall(result.ended, freedOf(result));
}
