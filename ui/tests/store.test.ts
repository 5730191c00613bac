import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  askConfirm,
  answerDialog,
  covers,
  followFeed,
  handleGoto,
  loadState,
  neededView,
  pushSample,
  resetStore,
  saveSettingsSoon,
  setView,
  showToast,
  startLive,
  store,
} from '../src/lib/store.svelte';
import type { PageId, Proc, ProcsView, Snapshot } from '../src/lib/types';
import { fail, installFakeBridge, removeFakeBridge, type FakeBridge } from '../src/testing/fakeBridge';
import { alert, flush, proc, settings, snap, stateReply } from './fixtures';
import { shortHome } from '../src/lib/home';

let fb: FakeBridge;
beforeEach(() => {
  localStorage.clear();
  resetStore();
  fb = installFakeBridge({ get_state: stateReply(), alive: (a) => a.pids.map(() => false) });
});
afterEach(() => {
  resetStore();
  removeFakeBridge();
  vi.useRealTimers();
});

describe('home', () => {
  it('the home the core reports shortens paths in it, and only in it', async () => {
    fb.replies.get_state = stateReply({ home: '/srv/people/al' });
    await loadState();
    const cases: [string, string][] = [
      ['/srv/people/al/web', '~/web'],
      ['/srv/people/al', '~'],
      ['/srv/people/alice/web', '/srv/people/alice/web'],
      ['/home/al/web', '/home/al/web'],
      ['/Users/al/web', '/Users/al/web'],
      ['/', ''],
      ['', ''],
    ];
    for (const [path, want] of cases) expect(shortHome(path)).toBe(want);
    expect(shortHome('/srv/people/al/web', '')).toBe('/srv/people/al/web');
  });
});

describe('pushSample', () => {
  it('makes a history point and an I/O point from a snapshot', () => {
    pushSample(
      snap(
        { ts: 10, power: { systemW: 7.5, pct: 80, charging: false, plugged: false } },
        { compressed: 5, swapUsed: 6 },
      ),
    );
    expect(store.history).toEqual([{ ts: 10, cpu: 20, mem: 50, gpu: 5, compressed: 5, swap: 6 }]);
    expect(store.io).toEqual([{ ts: 10, r: 100, w: 200, pw: 7.5 }]);
  });

  it('uses 0 % memory when total is 0 and null power without a battery', () => {
    pushSample(snap({ ts: 1 }, { total: 0 }));
    expect(store.history[0].mem).toBe(0);
    expect(store.io[0].pw).toBeNull();
  });

  it('ignores a snapshot that is not newer', () => {
    pushSample(snap({ ts: 5 }));
    pushSample(snap({ ts: 5 }));
    pushSample(snap({ ts: 4 }));
    expect(store.history).toHaveLength(1);
    expect(store.io).toHaveLength(1);
  });

  it('keeps the newest 300 points of 301', () => {
    for (let i = 1; i <= 301; i++) pushSample(snap({ ts: i }));
    expect(store.history).toHaveLength(300);
    expect(store.io).toHaveLength(300);
    expect(store.history[0].ts).toBe(2);
    expect(store.io[299].ts).toBe(301);
  });
});

describe('what the main window draws', () => {
  it('each page and overlay needs its view, and a cut holds only what it was cut for', () => {
    const none = { detailPid: null, breakApp: null, portDetail: null };
    const pages: [PageId, ProcsView][] = [
      ['overview', 'overview'],
      ['network', 'none'],
      ['disk', 'none'],
      ['settings', 'none'],
      ['procs', 'all'],
      ['ports', 'all'],
      ['alerts', 'all'],
      ['power', 'all'],
      ['replay', 'all'],
      ['report', 'all'],
    ];
    for (const [view, want] of pages) expect(neededView({ view, ...none }), view).toBe(want);
    for (const open of [{ detailPid: 1 }, { breakApp: 'x' }, { portDetail: { proto: 'TCP', port: 1 } }])
      expect(neededView({ view: 'network', ...none, ...open })).toBe('all');
    const table: [ProcsView | undefined, ProcsView, boolean][] = [
      [undefined, 'all', true],
      ['all', 'all', true],
      ['all', 'none', true],
      ['overview', 'overview', true],
      ['overview', 'none', true],
      ['overview', 'all', false],
      ['none', 'overview', false],
      ['none', 'all', false],
      ['panel', 'overview', false],
      ['panel', 'none', true],
    ];
    for (const [have, need, want] of table) expect(covers(have, need), `${have} for ${need}`).toBe(want);
  });
});

describe('live feed', () => {
  it('subscribes after loading and follows snapshot, minute and settings events', async () => {
    fb.replies.get_state = stateReply({ history: [{ ts: snap().ts, cpu: 1, mem: 1, gpu: 0, compressed: 0, swap: 0 }] });
    await startLive();
    expect(store.snap?.ts).toBe(snap().ts);
    const s2 = snap({ ts: snap().ts });
    fb.fire('snapshot', s2);
    expect(store.snap).toStrictEqual(s2);
    expect(store.history).toHaveLength(1); // equal ts → snap changes, nothing appended
    fb.fire('minute', { ts: 60_000, cpu: 1, mem: 2, gpu: 0, compressed: 0, swap: 0 });
    fb.fire('minute', { ts: 60_000, cpu: 9, mem: 9, gpu: 0, compressed: 0, swap: 0 });
    expect(store.longHistory.map((p) => p.cpu)).toEqual([1]);
    const st = { ...settings(), intervalMs: 1234 };
    fb.fire('settings', st);
    expect(store.settings?.intervalMs).toBe(1234);
  });

  it('keeps the snapshot when get_state has none', async () => {
    store.snap = snap({ ts: 77 });
    fb.replies.get_state = stateReply({ snapshot: null });
    await loadState();
    expect(store.snap?.ts).toBe(77);
  });

  it('the panel does not follow "goto" or focus; the main window reloads on focus', async () => {
    await startLive();
    expect(fb.listeners('goto')).toBe(1);
    fb.focus(true);
    await flush();
    expect(fb.callsOf('get_state')).toHaveLength(2);
    resetStore();
    fb = installFakeBridge({ get_state: stateReply() }, 'panel');
    await startLive();
    expect(fb.listeners('goto')).toBe(0);
  });

  it('being shown asks for the state once, however many signals say so; a later show asks again', async () => {
    await startLive();
    let answer!: (v: unknown) => void;
    fb.replies.get_state = () => new Promise((r) => (answer = r));
    fb.focus(true);
    document.dispatchEvent(new Event('visibilitychange'));
    await flush();
    expect(fb.callsOf('get_state')).toHaveLength(2);
    answer(stateReply({ pausedUntil: 5 }));
    await flush();
    expect(store.pausedUntil).toBe(5);
    fb.replies.get_state = stateReply();
    fb.focus(true);
    await flush();
    expect(fb.callsOf('get_state')).toHaveLength(3);
  });
});

describe('every process as changes', () => {
  // The core's side: a sample goes whole after a reset, else as the records
  // whose text changed or are new and the pids gone since the one last sent.
  const wire = <T>(v: T): T => JSON.parse(JSON.stringify(v));
  const changesOf = (sent: Snapshot, full: Snapshot): Snapshot => {
    const was = new Map(sent.procs.map((p) => [p.pid, JSON.stringify(p)]));
    const now = new Set(full.procs.map((p) => p.pid));
    return {
      ...full,
      procs: full.procs.filter((p) => was.get(p.pid) !== JSON.stringify(p)),
      base: sent.ts,
      gone: sent.procs.map((p) => p.pid).filter((pid) => !now.has(pid)),
    };
  };
  const P = (pid: number, over: Partial<Proc> = {}) => proc({ pid, ...over });

  it('the page holds the whole list after every message, keeping the processes that did not change', async () => {
    // A tick's list, and what happens before it: the page reloads or
    // loads the state, the message is lost on the way, the window was hidden.
    type Before = 'reload' | 'get_state' | 'lost' | 'hidden';
    const steps: [string, Proc[], Before?][] = [
      ['first', [P(1), P(2), P(5)]],
      ['nothing changed', [P(1), P(2), P(5)]],
      ['changed, new, gone', [P(1), P(2, { cpu: 3 }), P(3)]],
      ['a pid reused by another program', [P(1), P(2, { cpu: 3 }), P(3, { name: 'other', app: 'other', start: 9 })]],
      ['after a reload', [P(1), P(2, { cpu: 4 }), P(3)], 'reload'],
      ['after get_state', [P(1, { mem: 1 }), P(2, { cpu: 4 }), P(3)], 'get_state'],
      ['this one lost', [P(1), P(2, { cpu: 4 }), P(3)], 'lost'],
      ['changes to a list the page does not hold', [P(1), P(2, { cpu: 5 }), P(3), P(4)]],
      ['then changes again', [P(1), P(2, { cpu: 5 }), P(4, { tags: ['x'] })]],
      ['whole after the window was hidden', [P(1), P(4)], 'hidden'],
      ['everything gone', []],
      ['all new', [P(7), P(9)]],
    ];
    let sent: Snapshot | null = null;
    let latest = snap({ ts: 1000, procs: [] });
    fb.replies.get_state = () => stateReply({ snapshot: wire(latest) });
    fb.replies.set_feed = () => wire(latest);
    const live = async () => {
      await startLive();
      await followFeed('all');
    };
    await live();
    let ts = 1000;
    for (const [what, procs, before] of steps) {
      if (before === 'reload') {
        resetStore();
        await live();
      } else if (before === 'get_state') {
        await loadState();
      } else if (before === 'hidden') {
        sent = null;
      }
      const held = store.snap!;
      latest = snap({ ts: (ts += 2000), procs });
      const msg = wire(sent ? changesOf(sent, latest) : latest);
      sent = latest;
      if (before === 'lost') continue;
      const asks = fb.callsOf('set_feed').length;
      fb.fire('snapshot', msg);
      if (msg.base !== undefined && msg.base !== held.ts) {
        // Until the whole list is in, the page shows the one it holds.
        expect(store.snap, what).toBe(held);
        expect(fb.callsOf('set_feed'), what).toHaveLength(asks + 1);
        await flush();
      }
      expect(store.snap, what).toStrictEqual(wire(latest));
      if (msg.base === held.ts) {
        const kept = new Map(held.procs.map((p) => [p.pid, p]));
        const changed = new Set(msg.procs.map((p) => p.pid));
        for (const p of store.snap!.procs) if (!changed.has(p.pid)) expect(p, what).toBe(kept.get(p.pid));
      }
    }
  });

  it('a page that asked for fewer processes, or holds this sample or a later one, does not ask again', async () => {
    fb.replies.set_feed = (a) => snap({ ts: 5000, view: a.view });
    await startLive();
    const cases: [string, ProcsView, number, boolean][] = [
      ['on its way to the overview', 'overview', 1000, false],
      ['the reply brought this sample', 'all', 5000, false],
      ['the reply brought a later one', 'all', 7000, false],
      ['holding an earlier one', 'all', 3000, true],
    ];
    for (const [what, need, heldTs, asks] of cases) {
      await followFeed(need);
      store.snap = snap({ ts: heldTs, view: 'all' });
      const before = fb.callsOf('set_feed').length;
      // Twice before any reply: one ask at a time.
      for (let i = 0; i < 2; i++) fb.fire('snapshot', { ...snap({ ts: 5000, procs: [] }), base: 4000, gone: [1] });
      expect(store.snap.ts, what).toBe(heldTs);
      expect(fb.callsOf('set_feed').length - before, what).toBe(asks ? 1 : 0);
      await flush();
      await followFeed('none'); // the next case asks afresh
    }
  });
});

describe('alerts event', () => {
  const three = [alert({ ts: 3 }), alert({ ts: 2 }), alert({ ts: 1 })];

  it.each([
    ['overview', 3],
    ['alerts', 0],
  ] as const)('on the %s page unread grows by %i', async (view, grow) => {
    await startLive();
    store.view = view;
    store.alerts = [alert({ ts: 0 })];
    fb.fire('alerts', three);
    expect(store.alerts.map((a) => a.ts)).toEqual([3, 2, 1, 0]);
    expect(store.unread).toBe(grow);
  });

  it('never holds more than 500', async () => {
    await startLive();
    store.alerts = Array.from({ length: 499 }, (_, i) => alert({ ts: 1000 - i }));
    fb.fire('alerts', [alert({ ts: 5000 }), alert({ ts: 4000 })]);
    expect(store.alerts).toHaveLength(500);
    expect(store.alerts[0].ts).toBe(5000);
  });

  it('an event that repeats alerts already loaded by get_state adds nothing', async () => {
    fb.replies.get_state = stateReply({ alerts: three });
    await startLive();
    fb.fire('alerts', [alert({ ts: 4 }), ...three.slice(0, 2)]);
    expect(store.alerts.map((a) => a.ts)).toEqual([4, 3, 2, 1]);
    expect(store.unread).toBe(1);
    // same time, different process: a different alert
    fb.fire('alerts', [alert({ ts: 4, pid: 43 })]);
    expect(store.alerts).toHaveLength(5);
  });

  it('alerts that arrive while a focus reload is on its way are kept', async () => {
    fb.replies.get_state = stateReply({ alerts: three });
    await startLive();
    let answer!: (v: unknown) => void;
    fb.replies.get_state = () => new Promise((r) => (answer = r));
    fb.focus(true);
    await flush();
    fb.fire('alerts', [alert({ ts: 4 })]);
    answer(stateReply({ alerts: three }));
    await flush();
    expect(store.alerts.map((a) => a.ts)).toEqual([4, 3, 2, 1]);
    expect(store.unread).toBe(1);
  });
});

describe('unread alerts, one count for every window', () => {
  it('reading in one window clears the count of another; old alerts at the first start are not unread', async () => {
    fb.replies.get_state = stateReply({ alerts: [alert({ ts: 1 })] });
    await startLive();
    expect(store.unread).toBe(0);
    fb.fire('alerts', [alert({ ts: 3 }), alert({ ts: 2 })]);
    expect(store.unread).toBe(2);
    // The main window shows its alerts page: the mark it leaves in the
    // shared storage reaches this window as a storage event.
    localStorage.setItem('qm.alertsRead', '3');
    window.dispatchEvent(new StorageEvent('storage', { key: 'qm.alertsRead' }));
    expect(store.unread).toBe(0);
    fb.fire('alerts', [alert({ ts: 4 })]);
    expect(store.unread).toBe(1);
  });

  it('a window that starts later counts what nobody has read; choosing the page reads it', async () => {
    localStorage.setItem('qm.alertsRead', '2');
    fb.replies.get_state = stateReply({ alerts: [alert({ ts: 4 }), alert({ ts: 3 }), alert({ ts: 2 })] });
    await startLive();
    expect(store.unread).toBe(2);
    setView('alerts');
    expect(store.unread).toBe(0);
    expect(localStorage.getItem('qm.alertsRead')).toBe('4');
  });

  it('a hidden window on the alerts page reads nothing that arrives', async () => {
    await startLive();
    store.view = 'alerts';
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    try {
      fb.fire('alerts', [alert({ ts: 9 })]);
      expect(store.unread).toBe(1);
      expect(localStorage.getItem('qm.alertsRead')).not.toBe('9');
    } finally {
      delete (document as unknown as Record<string, unknown>).hidden;
    }
  });
});

describe('handleGoto', () => {
  it.each([
    ['live pid with view procs', { pid: 42, view: 'procs' }, true, { view: 'procs', detailPid: 42 }],
    ['live pid without view keeps the page', { pid: 42, view: 'alerts' }, true, { view: 'overview', detailPid: 42 }],
    [
      'ended pid with an app',
      { pid: 42, app: 'X', view: 'procs' },
      false,
      { view: 'procs', procQuery: 'X', procMode: 'app', detailPid: null },
    ],
    ['report week', { view: 'report', week: 2 }, false, { view: 'report', reportWeek: 2 }],
    ['report without week', { view: 'report' }, false, { view: 'report', reportWeek: 0 }],
    ['alerts clears unread', { view: 'alerts' }, false, { view: 'alerts', unread: 0 }],
  ])('%s', async (_n, target, alive, want) => {
    fb.replies.alive = () => [alive];
    store.unread = 5;
    store.reportWeek = 9;
    await handleGoto(target);
    expect(store).toMatchObject(want);
  });

  it('a failing alive call counts as ended', async () => {
    fb.replies.alive = fail('boom');
    await handleGoto({ pid: 7, app: 'Y' });
    expect(store.detailPid).toBeNull();
    expect(store.procQuery).toBe('Y');
  });

  it('arrives through the "goto" event', async () => {
    await startLive();
    fb.fire('goto', { view: 'settings' });
    await flush();
    expect(store.view).toBe('settings');
  });
});

describe('askConfirm and toasts', () => {
  it('resolves with the chosen value and clears the dialog', async () => {
    const p = askConfirm({ title: 't', buttons: [{ label: 'a', value: 'yes', kind: 'danger' }] });
    expect(store.dialog?.title).toBe('t');
    answerDialog('yes');
    await expect(p).resolves.toBe('yes');
    expect(store.dialog).toBeNull();
  });

  it('a dialog replaced by a new one answers "no"', async () => {
    const first = askConfirm({ title: '1', buttons: [] });
    const second = askConfirm({ title: '2', buttons: [] });
    await expect(first).resolves.toBe('no');
    expect(store.dialog?.title).toBe('2');
    answerDialog('yes');
    await expect(second).resolves.toBe('yes');
  });

  it('toasts get ids from 1 and leave after 3500 ms', () => {
    vi.useFakeTimers();
    showToast('a');
    showToast('b', 'err');
    expect(store.toasts).toEqual([
      { id: 1, text: 'a', kind: 'ok' },
      { id: 2, text: 'b', kind: 'err' },
    ]);
    vi.advanceTimersByTime(3499);
    expect(store.toasts).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(store.toasts).toHaveLength(0);
  });
});

describe('saveSettingsSoon', () => {
  beforeEach(async () => {
    vi.useFakeTimers();
    await loadState();
  });

  it('three edits within 400 ms make one save of the whole record', async () => {
    fb.replies.save_settings = (a) => ({ ...a.settings, intervalMs: 3000 });
    store.settings!.intervalMs = 1000;
    saveSettingsSoon();
    vi.advanceTimersByTime(150);
    store.settings!.notify = false;
    saveSettingsSoon();
    vi.advanceTimersByTime(150);
    store.settings!.ball = false;
    saveSettingsSoon();
    vi.advanceTimersByTime(399);
    expect(fb.callsOf('save_settings')).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await flush();
    const calls = fb.callsOf('save_settings');
    expect(calls).toHaveLength(1);
    expect(calls[0].settings).toMatchObject({ intervalMs: 1000, notify: false, ball: false });
    expect(store.settings?.intervalMs).toBe(3000); // the stored copy is adopted
  });

  it('an edit made while a save is in flight survives the reply', async () => {
    let release!: (v: unknown) => void;
    fb.replies.save_settings = (a) => new Promise((r) => (release = () => r(a.settings)));
    store.settings!.notify = false;
    saveSettingsSoon();
    vi.advanceTimersByTime(400);
    await flush();
    store.settings!.ignore.push('Slack'); // edit during the save
    saveSettingsSoon();
    release(null);
    await flush();
    expect(store.settings!.ignore).toContain('Slack');
    fb.replies.save_settings = (a) => a.settings;
    vi.advanceTimersByTime(400);
    await flush();
    expect(fb.callsOf('save_settings')[1].settings.ignore).toContain('Slack');
    expect(store.settings!.ignore).toContain('Slack');
  });

  it('a "settings" event or a focus reload before the save does not undo the edit', async () => {
    await startLive();
    store.settings!.notify = false;
    saveSettingsSoon();
    fb.fire('settings', settings());
    fb.focus(true);
    await flush();
    expect(store.settings!.notify).toBe(false);
    fb.replies.save_settings = (a) => a.settings;
    vi.advanceTimersByTime(400);
    await flush();
    expect(fb.callsOf('save_settings')[0].settings.notify).toBe(false);
    // once saved, core copies are adopted again
    fb.fire('settings', { ...settings(), ball: false });
    expect(store.settings!.ball).toBe(false);
  });

  it('a failed save keeps the page copy and shows the error', async () => {
    fb.replies.save_settings = fail('磁盘满了');
    store.settings!.notify = false;
    saveSettingsSoon();
    vi.advanceTimersByTime(400);
    await flush();
    expect(store.settings!.notify).toBe(false);
    expect(store.toasts.map((t) => [t.text, t.kind])).toEqual([['保存失败：磁盘满了', 'err']]);
  });

  it('an emptied or fractional number field never reaches the core', async () => {
    fb.replies.save_settings = (a) => a.settings;
    (store.settings as any).intervalMs = '';
    (store.settings!.rules[0] as any).durationSecs = 12.6;
    store.settings!.rules[1].cooldownMins = -3;
    saveSettingsSoon();
    vi.advanceTimersByTime(400);
    await flush();
    const sent = fb.callsOf('save_settings')[0].settings;
    expect(sent.intervalMs).toBe(2000);
    expect(sent.rules[0].durationSecs).toBe(13);
    expect(sent.rules[1].cooldownMins).toBe(0);
  });
});
