import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { accel, closeAccel, openAccel, quickAccel, resetAccel, runAccel } from '../src/lib/accel.svelte';
import { resetStore, store } from '../src/lib/store.svelte';
import { fail, installFakeBridge, removeFakeBridge, type FakeBridge, type Reply } from '../src/testing/fakeBridge';
import AccelDialog from '../src/overlays/AccelDialog.svelte';
import { flush, GiB, macWordsIn, MiB, snap, stateReply, sug } from './fixtures';
import type { ProcResult, Suggestion } from '../src/lib/types';

let fb: FakeBridge;

const ok = (pid: number): ProcResult => ({ pid, name: `p${pid}`, ok: true, needAdmin: false, error: '' });
const bad = (pid: number, error: string): ProcResult => ({ pid, name: `p${pid}`, ok: false, needAdmin: false, error });

function setup(suggest: Suggestion[], replies: Record<string, Reply> = {}) {
  store.snap = snap({ suggest, ts: Date.now() - 1000 }, { used: 10 * GiB });
  fb = installFakeBridge({
    kill_procs: (a) => a.pids.map(ok),
    alive: (a) => a.pids.map(() => false),
    get_state: () => stateReply({ snapshot: snap({ ts: Date.now() }, { used: 9 * GiB }) }),
    ...replies,
  });
}

/** Runs the whole speed-up under fake timers. */
async function finish(p: Promise<unknown>) {
  await vi.advanceTimersByTimeAsync(12_000);
  await p;
}

const ballMsgs = () => fb.emitted.filter((e) => e.label === 'ball' && e.event === 'ball-accel').map((e) => e.payload);

beforeEach(() => {
  vi.useFakeTimers();
  resetStore();
  resetAccel();
});
afterEach(() => {
  cleanup();
  resetAccel();
  resetStore();
  removeFakeBridge();
  vi.useRealTimers();
});

describe('runAccel', () => {
  it('with no suggestions the quick run only toasts and tells the ball 0 / 0', async () => {
    setup([]);
    await quickAccel();
    expect(accel.open).toBe(false);
    expect(store.toasts.map((t) => t.text)).toEqual(['现在没有该关的进程，电脑挺干净']);
    expect(fb.callsOf('kill_procs')).toEqual([]);
    expect(ballMsgs()).toEqual([{ ended: 0, freed: 0 }]);
  });

  it('with none marked safe the quick run opens the picker unchecked and does not run', async () => {
    setup([sug({ pid: 5, safe: false }), sug({ pid: 6, safe: false })]);
    await quickAccel();
    expect(accel.open).toBe(true);
    expect(accel.phase).toBe('pick');
    expect(accel.picked).toEqual([]);
    expect(fb.callsOf('kill_procs')).toEqual([]);
    expect(ballMsgs()).toEqual([{ ended: 0, freed: 0 }]);
  });

  it('ends tree suggestions first, then the rest, forces the stuck ones and measures from a fresh read', async () => {
    setup(
      [sug({ pid: 10, tree: false, mem: GiB }), sug({ pid: 20, tree: true, mem: GiB }), sug({ pid: 30, safe: false })],
      {
        alive: (a) => a.pids.map((p: number) => p === 10),
      },
    );
    openAccel();
    const run = runAccel();
    await flush();
    expect(accel.phase).toBe('running');
    await finish(run);
    expect(fb.callsOf('kill_procs')).toEqual([
      { pids: [20], force: false, tree: true },
      { pids: [10], force: false, tree: false },
      { pids: [10], force: true, tree: false },
    ]);
    expect(fb.callsOf('alive')).toEqual([{ pids: [20, 10] }]);
    expect(accel.phase).toBe('done');
    expect(accel.result).toMatchObject({
      ended: 2,
      forced: 1,
      failed: [],
      planned: 2 * GiB,
      memBefore: 10 * GiB,
      memAfter: 9 * GiB,
    });
    expect(ballMsgs()).toEqual([{ ended: 2, freed: GiB }]);
  });

  it('a process that was already gone is not a failure; other errors are listed by name', async () => {
    setup([sug({ pid: 10 }), sug({ pid: 11 }), sug({ pid: 12 })], {
      kill_procs: () => [ok(10), bad(11, '进程已经不在了'), { ...bad(12, '没有权限'), name: '' }],
    });
    openAccel();
    await finish(runAccel());
    expect(accel.result!.ended).toBe(1);
    expect(accel.result!.failed).toEqual(['12：没有权限']);
  });

  it('memory rising after the run shows 0 freed, never negative', async () => {
    setup([sug({ pid: 10 })], {
      get_state: () => stateReply({ snapshot: snap({ ts: Date.now() }, { used: 12 * GiB }) }),
    });
    openAccel();
    await finish(runAccel());
    expect(accel.result!.memAfter).toBe(12 * GiB);
    expect(ballMsgs()).toEqual([{ ended: 1, freed: 0 }]);
    render(AccelDialog);
    await tick();
    expect(screen.getByTestId('accel-freed').textContent).toBe('0 B');
  });

  it('waits for a snapshot newer than the wait start, polling the core', async () => {
    let calls = 0;
    setup([sug({ pid: 10 })], {
      get_state: () => {
        calls++;
        // The first two reads still give the old sample.
        const fresh = calls > 2;
        return stateReply({ snapshot: snap({ ts: fresh ? Date.now() : 1 }, { used: fresh ? 8 * GiB : 10 * GiB }) });
      },
    });
    openAccel();
    await finish(runAccel());
    expect(calls).toBe(3);
    expect(accel.result!.memAfter).toBe(8 * GiB);
    // The main window reads every process, as its page may draw them.
    expect(fb.callsOf('get_state')).toEqual([{}, {}, {}]);
  });

  it('a failing call ends the run with the error, figures 0 and the ended processes still counted', async () => {
    setup([sug({ pid: 10 }), sug({ pid: 11 })], { alive: fail('内核出错') });
    openAccel();
    await finish(runAccel());
    expect(accel.phase).toBe('done');
    expect(accel.result).toMatchObject({
      ended: 2,
      names: [],
      forced: 0,
      failed: ['内核出错'],
      memBefore: 0,
      memAfter: 0,
      memTotal: 0,
    });
    expect(ballMsgs()).toEqual([{ ended: 2, freed: 0 }]);
  });

  it('cannot be closed or restarted while running', async () => {
    setup([sug({ pid: 10 })]);
    openAccel();
    const run = runAccel();
    await flush();
    closeAccel();
    expect(accel.open).toBe(true);
    void runAccel();
    await finish(run);
    expect(fb.callsOf('kill_procs')).toHaveLength(1);
    closeAccel();
    expect(accel.open).toBe(false);
  });

  it('closes the process detail when its process was ended', async () => {
    setup([sug({ pid: 10 })]);
    store.detailPid = 10;
    openAccel();
    await finish(runAccel());
    expect(store.detailPid).toBeNull();
  });
});

describe('speed-up dialog', () => {
  it('shows the picker sum, toggles rows and runs on Enter', async () => {
    setup([
      sug({ pid: 10, mem: 100 * MiB }),
      sug({ pid: 11, mem: 200 * MiB, count: 3 }),
      sug({ pid: 12, safe: false }),
    ]);
    render(AccelDialog);
    openAccel();
    await tick();
    expect(screen.getByTestId('accel-sum').textContent!.trim()).toBe('结束 4 个进程，约腾出 300 MB');
    const boxes = screen.getAllByRole('checkbox') as HTMLInputElement[];
    expect(boxes.map((b) => b.checked)).toEqual([true, true, false]);
    await fireEvent.click(boxes[0]);
    await fireEvent.click(boxes[1]);
    expect(screen.getByTestId('accel-sum').textContent!.trim()).toBe('一个都没勾');
    expect((screen.getByTestId('accel-run') as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.keyDown(window, { key: 'Enter' });
    expect(accel.phase).toBe('pick');
    await fireEvent.click(boxes[1]);
    await fireEvent.keyDown(window, { key: 'Enter' });
    expect(document.querySelector('[data-phase]')!.getAttribute('data-phase')).toBe('running');
    expect(screen.getByTestId('accel-step').textContent).toMatch(/……$/);
    await vi.advanceTimersByTimeAsync(12_000);
    await tick();
    expect(screen.getByTestId('accel-summary').textContent).toContain('结束了 1 个进程');
    expect(document.body.textContent).toContain('还有 2 个结束了可能丢东西');
    expect(macWordsIn()).toEqual([]);
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(accel.open).toBe(false);
  });
});
