import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { accel, resetAccel } from '../src/lib/accel.svelte';
import { panelHeight } from '../src/lib/panel';
import { askConfirm, resetStore, store } from '../src/lib/store.svelte';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../src/testing/fakeBridge';
import Panel from '../src/roots/Panel.svelte';
import { flush, GiB, proc, snap, stateReply, sug } from './fixtures';

describe('panel height', () => {
  it.each([
    [300.2, false, false, 301],
    [300, true, false, 430],
    [500, true, false, 500],
    [300, false, true, 560],
    [300, true, true, 560],
    [1200, false, false, 780],
    [1200, true, true, 780],
  ])('content %s, confirm %s, speed-up %s → %s', (h, c, a, want) => {
    expect(panelHeight(h, c, a)).toBe(want);
  });
});

describe('panel root', () => {
  let fb: FakeBridge;
  let sizes: [number, number][];

  beforeEach(() => {
    resetStore();
    resetAccel();
    sizes = [];
    fb = installFakeBridge(
      {
        get_state: () => stateReply({ snapshot: snap({ suggest: [sug({ pid: 7 }), sug({ pid: 8, safe: false })] }) }),
        open_main: null,
        hide_panel: null,
        pause_alerts: (a) => (a.minutes ? 1_900_000_000_000 : 0),
        kill_procs: (a) => a.pids.map((pid: number) => ({ pid, name: 'x', ok: true, needAdmin: false, error: '' })),
        alive: (a) => a.pids.map(() => false),
      },
      'panel',
    );
    fb.window.setSize = (w: number, h: number) => {
      sizes.push([w, h]);
    };
  });
  afterEach(() => {
    cleanup();
    resetAccel();
    resetStore();
    removeFakeBridge();
    vi.useRealTimers();
  });

  it('does not follow "goto" nor focus, and shows the hero and suggestions', async () => {
    render(Panel);
    await flush();
    expect(fb.listeners('goto')).toBe(0);
    expect(screen.getByTestId('panel-accel').textContent).toContain('关掉 2 个忘了关的');
    expect(screen.getAllByTestId('panel-sug')).toHaveLength(2);
  });

  it('the top apps follow a new sample: order, names, icons and figures of each place', async () => {
    const app = (pid: number, name: string, mem: number, exe = '') => proc({ pid, name, app: name, mem, exe });
    render(Panel);
    await flush();
    const shown = () =>
      screen
        .getAllByTestId('panel-top')
        .map((b) => [b.querySelector('.tn')!.textContent, b.querySelector('.tile')!.textContent]);
    fb.fire(
      'snapshot',
      snap({
        ts: 1_700_000_200_000,
        procs: [app(10, 'Alpha', 3 * GiB), app(11, 'beta', 2 * GiB), app(12, 'Gamma', GiB)],
      }),
    );
    await flush();
    expect(shown()).toEqual([
      ['Alpha', 'Al'],
      ['beta', 'Be'],
      ['Gamma', 'Ga'],
    ]);
    // Gamma climbs to the top, beta leaves, Delta comes in with two processes.
    fb.fire(
      'snapshot',
      snap({
        ts: 1_700_000_300_000,
        procs: [
          app(10, 'Alpha', 2 * GiB),
          app(12, 'Gamma', 4 * GiB),
          app(13, 'Delta', GiB / 2),
          app(14, 'Delta', GiB / 2),
        ],
      }),
    );
    await flush();
    expect(shown()).toEqual([
      ['Gamma', 'Ga'],
      ['Alpha', 'Al'],
      ['Delta×2', 'De'],
    ]);
    const values = screen.getAllByTestId('panel-top').map((b) => b.querySelector('.tv')!.textContent);
    expect(values).toEqual(['4.0 GB', '2.0 GB', '1.0 GB']);
  });

  it('"accel" false opens the picker; "accel" true runs at once; during a run a request is ignored', async () => {
    vi.useFakeTimers();
    render(Panel);
    await flush();
    fb.fire('accel', false);
    await flush();
    expect(accel.open).toBe(true);
    expect(accel.phase).toBe('pick');
    fb.fire('accel', true);
    await flush();
    expect(accel.phase).toBe('running');
    fb.fire('accel', true);
    await vi.advanceTimersByTimeAsync(12_000);
    expect(fb.callsOf('kill_procs')).toEqual([{ pids: [7], force: false, tree: false }]);
    expect(fb.emitted.filter((e) => e.event === 'ball-accel')).toHaveLength(1);
  });

  it('a finished result is not kept across a hide: the next pick opens a fresh picker', async () => {
    vi.useFakeTimers();
    render(Panel);
    await flush();
    fb.fire('accel', true);
    await vi.advanceTimersByTimeAsync(12_000);
    expect(accel.phase).toBe('done');
    // Still shown: a pick request leaves nothing stale either.
    fb.fire('accel', false);
    await flush();
    expect([accel.open, accel.phase, accel.result]).toEqual([true, 'pick', null]);
    // Done again, then the panel is hidden before 好 and shown later.
    fb.fire('accel', true);
    await vi.advanceTimersByTimeAsync(12_000);
    expect(accel.phase).toBe('done');
    const hidden = Object.getOwnPropertyDescriptor(Document.prototype, 'hidden')!;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    try {
      document.dispatchEvent(new Event('visibilitychange'));
    } finally {
      Object.defineProperty(document, 'hidden', hidden);
    }
    document.dispatchEvent(new Event('visibilitychange'));
    fb.fire('panel-shown', null);
    await flush();
    expect(accel.open).toBe(false);
    expect(screen.queryByText('加速完了')).toBeNull();
  });

  it('grows for a confirm dialog and the speed-up dialog', async () => {
    render(Panel);
    await flush();
    void askConfirm({ title: 't', buttons: [] });
    await flush();
    expect(sizes.at(-1)).toEqual([360, 430]);
    store.dialog = null;
    fb.fire('accel', false);
    await flush();
    expect(sizes.at(-1)).toEqual([360, 560]);
  });

  it('sizes the window again each time it is shown', async () => {
    render(Panel);
    await flush();
    const card = screen.getByTestId('root-panel');
    card.getBoundingClientRect = () => ({ height: 412.3 }) as DOMRect;
    fb.fire('panel-shown', null);
    await flush();
    expect(sizes.at(-1)).toEqual([360, 413]);
    expect(fb.callsOf('get_state').length).toBe(2);
  });

  // Content that got shorter in a window that did not leaves its old pixels
  // below the card: only then is the see-through window cleared.
  it.each([
    ['shrinks while the speed-up dialog holds the height', true, [500, 300], 1],
    ['shrinks while taller than the tallest window', false, [1000, 900], 1],
    ['grows', false, [300, 500], 0],
    ['grows while the speed-up dialog holds the height', true, [300, 500], 0],
    ['shrinks and the window with it', false, [500, 300], 0],
    ['stays as it was', false, [400, 400], 0],
  ])('content %s', async (_what, dialog, [from, to], want) => {
    render(Panel);
    await flush();
    if (dialog) {
      fb.fire('accel', false);
      await flush();
    }
    const card = screen.getByTestId('root-panel');
    const at = (h: number) => async () => {
      card.getBoundingClientRect = () => ({ height: h }) as DOMRect;
      fb.fire('panel-shown', null);
      await flush();
    };
    await at(from)();
    const before = fb.cleared;
    await at(to)();
    expect(fb.cleared - before).toBe(want);
  });

  it('loads its own cut of the state every time: on mount, when shown, on "accel" and while a run waits for a sample', async () => {
    vi.useFakeTimers();
    render(Panel);
    await flush();
    fb.fire('panel-shown', null);
    await flush();
    fb.fire('accel', true);
    await vi.advanceTimersByTimeAsync(12_000);
    expect(fb.callsOf('kill_procs')).toHaveLength(1);
    const asks = fb.callsOf('get_state');
    expect(asks.length).toBeGreaterThanOrEqual(4);
    expect(asks).toEqual(asks.map(() => ({ view: 'panel' })));
  });

  it('Escape hides the panel only when no dialog is open; the pause link toggles', async () => {
    render(Panel);
    await flush();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(fb.callsOf('hide_panel')).toHaveLength(1);
    fb.fire('accel', false);
    await flush();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(accel.open).toBe(false);
    expect(fb.callsOf('hide_panel')).toHaveLength(1);
    await fireEvent.click(screen.getByTestId('panel-pause'));
    await flush();
    expect(fb.callsOf('pause_alerts')).toEqual([{ minutes: 60 }]);
    expect(screen.getByTestId('panel-pause').textContent).toBe('恢复提醒');
  });
});
