import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  closeSuggestion,
  endProcs,
  hangText,
  ignoreSuggestion,
  pauseProcs,
  reportResults,
  resumeProcs,
  throttleProcs,
} from '../src/lib/actions';
import { answerDialog, resetStore, store } from '../src/lib/store.svelte';
import { fail, installFakeBridge, removeFakeBridge, type FakeBridge } from '../src/testing/fakeBridge';
import type { ProcResult } from '../src/lib/types';
import { flush, settings, snap, sug } from './fixtures';

let fb: FakeBridge;
const ok = (pid: number, name = `p${pid}`): ProcResult => ({ pid, name, ok: true, needAdmin: false, error: '' });
const denied = (pid: number): ProcResult => ({
  pid,
  name: `p${pid}`,
  ok: false,
  needAdmin: true,
  error: '没有权限（系统或别的用户的进程）',
});
const gone = (pid: number, name = ''): ProcResult => ({
  pid,
  name,
  ok: false,
  needAdmin: false,
  error: '进程已经不在了',
});
const me = (pid: number) => ({ pid, name: `p${pid}`, uid: 1000, app: 'A' });
const toasts = () => store.toasts.map((t) => (t.kind === 'err' ? `err:${t.text}` : t.text));

/** Waits for the flow to open a dialog, checks its title and answers it. */
async function answer(value: string, title?: string) {
  await flush();
  expect(store.dialog, 'a dialog should be open').not.toBeNull();
  if (title) expect(store.dialog!.title).toBe(title);
  answerDialog(value);
}

beforeEach(() => {
  vi.useFakeTimers();
  resetStore();
  store.snap = snap();
  store.settings = settings();
  fb = installFakeBridge({
    kill_procs: (a) => a.pids.map((pid: number) => ok(pid)),
    alive: (a) => a.pids.map(() => false),
    kill_admin: null,
    proc_pause: (a) => a.pids.map((pid: number) => ok(pid)),
    proc_throttle: (a) => a.pids.map((pid: number) => ok(pid)),
    dismiss_suggestion: null,
    save_settings: (a) => a.settings,
  });
});
afterEach(() => {
  resetStore();
  removeFakeBridge();
  vi.useRealTimers();
});

describe('endProcs', () => {
  it('lists 12 processes and one line for the other 3', async () => {
    const procs = Array.from({ length: 15 }, (_, i) => me(100 + i));
    const flow = endProcs(procs);
    await flush();
    expect(store.dialog!.title).toBe('结束 15 个进程？');
    expect(store.dialog!.items).toHaveLength(13);
    expect(store.dialog!.items![0]).toBe('p100（100）');
    expect(store.dialog!.items![12]).toBe('……还有 3 个');
    expect(store.dialog!.warn).toBeUndefined();
    answerDialog('no');
    await flow;
    expect(fb.callsOf('kill_procs')).toHaveLength(0);
  });

  it('warns about system processes and names up to three', async () => {
    const flow = endProcs([
      { pid: 1, name: 'launchd', uid: 0 },
      { pid: 2, name: 'Finder', uid: 1000 },
      { pid: 3, name: 'x', uid: 1000, app: '系统' },
      { pid: 4, name: 'y', uid: 0 },
    ]);
    await flush();
    expect(store.dialog!.warn).toBe('里面有系统进程（launchd、Finder、x），结束了可能会让电脑出问题。');
    answerDialog('no');
    await flow;
  });

  it('a polite end that exits within 3 s only says it asked', async () => {
    const flow = endProcs([me(5)]);
    await answer('yes', '结束「p5」？');
    await flush();
    expect(fb.callsOf('kill_procs')).toEqual([{ pids: [5], force: false, tree: false }]);
    expect(toasts()).toEqual(['已请 1 个进程退出']);
    expect(fb.callsOf('alive')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(3000);
    await flow;
    expect(fb.callsOf('alive')).toEqual([{ pids: [5] }]);
    expect(store.dialog).toBeNull();
  });

  it('one that stays is offered a forced end, which closes its detail overlay', async () => {
    fb.replies.alive = (a) => a.pids.map((p: number) => p === 6);
    store.detailPid = 6;
    const flow = endProcs([me(6), me(7)]);
    await answer('yes');
    await vi.advanceTimersByTimeAsync(3000);
    await answer('yes', '1 个进程 3 秒了还没退');
    expect(fb.callsOf('kill_procs')[1]).toEqual({ pids: [6], force: true, tree: false });
    await flow;
    expect(toasts()).toContain('已强制结束 1 个进程');
    expect(store.detailPid).toBeNull();
  });

  it('"再等等" ends the flow', async () => {
    fb.replies.alive = () => [true];
    const flow = endProcs([me(6)]);
    await answer('yes');
    await vi.advanceTimersByTimeAsync(3000);
    await answer('no');
    await flow;
    expect(fb.callsOf('kill_procs')).toHaveLength(1);
  });

  it('a forced end never waits or asks again', async () => {
    const flow = endProcs([me(8)], { force: true });
    await answer('yes', '强制结束「p8」？');
    await flow;
    expect(store.dialog).toBeNull();
    expect(fb.callsOf('alive')).toHaveLength(0);
    expect(toasts()).toEqual(['已强制结束 1 个进程']);
  });

  it('body text follows tree and force', async () => {
    const flow = closeSuggestion(sug({ pid: 9, tree: true }));
    await flush();
    expect(store.dialog!.body).toBe('连它的子进程一起结束。');
    answerDialog('yes');
    await flush();
    expect(fb.callsOf('kill_procs')[0]).toEqual({ pids: [9], force: false, tree: true });
    await vi.advanceTimersByTimeAsync(3000);
    await flow;
  });

  it('failures become one error toast; a nameless one shows its pid', async () => {
    fb.replies.kill_procs = () => [gone(10, 'a'), gone(11), { ...gone(12, 'c'), error: 'Operation failed' }];
    const flow = endProcs([me(10), me(11), me(12)]);
    await answer('yes');
    await flow;
    expect(toasts()).toEqual(['err:a：进程已经不在了；11：进程已经不在了；c：Operation failed']);
  });

  it('needing administrator rights goes to kill_admin after asking', async () => {
    fb.replies.kill_procs = () => [denied(20), ok(21)];
    const flow = endProcs([me(20), me(21)], { force: true });
    await answer('yes');
    await flush();
    expect(store.dialog!.title).toBe('没有权限');
    expect(store.dialog!.items).toEqual(['p20（20）']);
    answerDialog('yes');
    await flow;
    expect(fb.callsOf('kill_admin')).toEqual([{ pids: [20], force: true }]);
    expect(toasts()).toEqual(['已强制结束 2 个进程']);
  });

  it('a cancelled password prompt shows "没结束成：取消了"', async () => {
    fb.replies.kill_procs = () => [denied(20)];
    fb.replies.kill_admin = fail('取消了');
    const flow = endProcs([me(20)], { force: true });
    await answer('yes');
    await answer('yes', '没有权限');
    await flow;
    expect(toasts()).toEqual(['err:没结束成：取消了']);
  });

  it('"算了" leaves them and reports nothing ended', async () => {
    fb.replies.kill_procs = () => [denied(20)];
    const flow = endProcs([me(20)]);
    await answer('yes');
    await answer('no', '没有权限');
    await flow;
    expect(fb.callsOf('kill_admin')).toHaveLength(0);
    expect(toasts()).toEqual([]);
  });

  it('in the second round admin-needing ones go straight to kill_admin', async () => {
    fb.replies.alive = () => [true];
    let round = 0;
    fb.replies.kill_procs = (a) => (round++ === 0 ? [ok(30)] : [denied(a.pids[0])]);
    const flow = endProcs([me(30)]);
    await answer('yes');
    await vi.advanceTimersByTimeAsync(3000);
    await answer('yes');
    await flow;
    expect(fb.callsOf('kill_admin')).toEqual([{ pids: [30], force: true }]);
    expect(toasts()).toContain('已强制结束 1 个进程');
  });

  it('a failing kill_procs rejects the flow', async () => {
    fb.replies.kill_procs = fail('invalid args');
    const flow = endProcs([me(1)]);
    await answer('yes');
    await expect(flow).rejects.toBe('invalid args');
  });

  it('nothing happens for an empty list', async () => {
    await endProcs([]);
    expect(store.dialog).toBeNull();
  });
});

describe('ignoreSuggestion', () => {
  it.each([
    ['once', false],
    ['always', true],
  ])('%s removes the card and dismisses; always adds the ignore key', async (choice, added) => {
    const s = sug({ pid: 40, ignoreKey: 'Slack' });
    store.snap = snap({ suggest: [s, sug({ pid: 41 })] });
    const flow = ignoreSuggestion(s);
    await answer(choice, '忽略「p40」？');
    await flow;
    expect(store.snap!.suggest.map((x) => x.pid)).toEqual([41]);
    expect(fb.callsOf('dismiss_suggestion')).toEqual([{ id: s.id }]);
    expect(store.settings!.ignore.includes('Slack')).toBe(added);
    await vi.advanceTimersByTimeAsync(400);
    expect(fb.callsOf('save_settings')).toHaveLength(added ? 1 : 0);
  });

  it('cancel changes nothing; a key already listed is not added twice', async () => {
    const s = sug({ pid: 40, ignoreKey: 'kernel_task' });
    store.snap = snap({ suggest: [s] });
    let flow = ignoreSuggestion(s);
    await answer('no');
    await flow;
    expect(store.snap!.suggest).toHaveLength(1);
    flow = ignoreSuggestion(s);
    await answer('always');
    await flow;
    expect(store.settings!.ignore.filter((x) => x === 'kernel_task')).toHaveLength(1);
  });
});

describe('pause, resume, throttle', () => {
  it('pausing only root-owned processes says so and calls nothing', async () => {
    await pauseProcs([{ pid: 50, name: 'root1', uid: 0 }]);
    expect(store.dialog).toBeNull();
    expect(toasts()).toEqual(['err:系统和别的用户的进程不能暂停']);
    expect(fb.calls).toHaveLength(0);
  });

  it('pausing sets aside system and foreign processes and warns about them', async () => {
    const flow = pauseProcs([me(51), { pid: 52, name: 'other', uid: 501 }, { pid: 53, name: 'Dock', uid: 1000 }]);
    await flush();
    expect(store.dialog!.title).toBe('暂停「p51」？');
    expect(store.dialog!.warn).toBe('other、Dock 是系统或别的用户的进程，不会暂停。');
    answerDialog('yes');
    await flow;
    expect(fb.callsOf('proc_pause')).toEqual([{ pids: [51], tree: true, pause: true }]);
    expect(toasts()).toEqual(['已暂停 1 个进程']);
  });

  it('resume asks nothing and filters nothing', async () => {
    await resumeProcs([{ pid: 60, name: 'r', uid: 0 }, me(61)]);
    expect(fb.callsOf('proc_pause')).toEqual([{ pids: [60, 61], tree: true, pause: false }]);
    expect(toasts()).toEqual(['已恢复 2 个进程']);
  });

  it.each([
    [true, [me(70), { pid: 71, name: 'r', uid: 0 }], [70], '已把 1 个进程降到最低优先级'],
    [false, [me(70), { pid: 71, name: 'r', uid: 0 }], [70, 71], '已让 2 个进程恢复正常速度'],
  ])('throttle on=%s', async (on, procs, pids, msg) => {
    await throttleProcs(procs, on);
    expect(fb.callsOf('proc_throttle')).toEqual([{ pids, tree: true, on }]);
    expect(toasts()).toEqual([msg]);
  });

  it('throttling only protected processes says so', async () => {
    await throttleProcs([{ pid: 1, name: 'launchd', uid: 0 }], true);
    expect(toasts()).toEqual(['err:系统和别的用户的进程不能动']);
    expect(fb.calls).toHaveLength(0);
  });

  it('reportResults: failures first as one error, then the success count', () => {
    reportResults([ok(1), gone(2, 'b'), ok(3)], (n) => `done ${n}`);
    expect(toasts()).toEqual(['err:b：进程已经不在了', 'done 2']);
  });
});

describe('hangText', () => {
  it.each([
    [{ unresp: true, hang: 1 }, '未响应'],
    [{ hang: 3.4 }, '卡了 3 秒'],
    [{ hang: 2.9 }, null],
    [{}, null],
  ])('%j → %s', (p, want) => expect(hangText(p)).toBe(want));
});
