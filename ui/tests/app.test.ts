import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import App from '../src/roots/App.svelte';
import ConfirmDialog from '../src/lib/components/ConfirmDialog.svelte';
import { askConfirm, resetStore, store } from '../src/lib/store.svelte';
import { fail, installFakeBridge, removeFakeBridge, type FakeBridge } from '../src/testing/fakeBridge';
import { METER_STEP } from '../src/lib/stagger.svelte';
import { GiB, alert, flush, frames, proc, snap, stateReply, sug } from './fixtures';

let fb: FakeBridge;
beforeEach(() => {
  resetStore();
  fb = installFakeBridge({ get_state: stateReply(), lookup_port: [], app_icon: null });
});
afterEach(() => {
  cleanup();
  resetStore();
  removeFakeBridge();
});

const NAV_IDS = [
  'overview',
  'procs',
  'ports',
  'network',
  'disk',
  'power',
  'junk',
  'startup',
  'alerts',
  'replay',
  'report',
  'settings',
];

describe('App frame', () => {
  it('shows the twelve entries in order and the overview once the state is in', async () => {
    render(App);
    expect(screen.getByTestId('main-loading').textContent).toBe('正在采第一批数据……');
    await flush();
    await tick();
    const ids = [...document.querySelectorAll('[data-testid^="nav-"]')].map((e) => e.getAttribute('data-testid'));
    expect(ids).toEqual(NAV_IDS.map((i) => `nav-${i}`));
    expect(screen.getByTestId('page-overview')).toBeTruthy();
    expect(screen.getByTestId('ov-cpu').textContent).toContain('20%');
    expect(screen.getByTestId('ov-mem').textContent).toContain('50%');
    expect(screen.getByTestId('mini-meter').textContent).toContain('采一次 3ms');
  });

  it('stays on the waiting text without a snapshot and follows the first one', async () => {
    fb.replies.get_state = stateReply({ snapshot: null });
    render(App);
    await flush();
    await tick();
    expect(screen.getByTestId('main-loading')).toBeTruthy();
    fb.fire('snapshot', snap({ cpu: { total: 42, cores: [42], load: [0, 0, 0], brand: 'x' } }));
    await tick();
    expect(screen.getByTestId('ov-cpu').textContent).toContain('42%');
  });

  it('takes each sample place by place, one frame apart, and settles on it everywhere', async () => {
    const procs = (code: number, chrome: number) => [
      proc({ pid: 7, name: 'code', app: 'Code', mem: code }),
      proc({ pid: 8, name: 'chrome', app: 'Chrome', mem: chrome }),
    ];
    const cpu = (total: number) => ({ total, cores: [total], load: [total / 10, 0, 0], brand: 'x' });
    const gpu = (usage: number) => ({ usage, renderer: usage, usedMem: 0, model: 'g' });
    const first = snap(
      { ts: 2e12, procs: procs(3 * GiB, 2 * GiB), cpu: cpu(20), gpu: gpu(5) },
      { used: 8 * GiB, freePct: 50 },
    );
    const second = snap(
      { ts: 2e12 + 2000, procs: procs(5 * GiB, 4 * GiB), cpu: cpu(77), gpu: gpu(9), suggest: [sug({ pid: 9 })] },
      { used: 12 * GiB, freePct: 25 },
    );
    const q = (sel: string) => () => document.querySelector(sel)?.textContent ?? '';
    // Each place with the step it takes a sample at; the trends and the meter come last.
    const places: [string, () => string, number][] = [
      ['hero text', q('.hero-text p'), 0],
      ['chips', q('[data-testid="ov-cpu"]'), 0],
      ['ring', q('[data-testid="score-value"]'), 0],
      ['cards', q('.cards'), 1],
      ['what to close', () => [...document.querySelectorAll('.sec-head h3')].map((e) => e.textContent).join(), 1],
      ['top list', q('.tops'), 1],
      ['trend figures', q('[data-testid="trend-cpu"]'), METER_STEP],
      [
        'trend charts',
        () => document.querySelector('[data-testid="sparkline"] path')?.getAttribute('d') ?? '',
        METER_STEP,
      ],
      ['trend cards, below the charts', q('.cores + .muted'), METER_STEP],
      ['meter', q('[data-testid="mini-meter"]'), METER_STEP],
    ];
    render(App);
    await flush();
    fb.fire('snapshot', first);
    await frames(METER_STEP + 2);
    const before = places.map(([, get]) => get());
    fb.fire('snapshot', second);
    await tick();
    const seen: string[][] = [places.map(([, get]) => get())];
    for (let f = 1; f <= METER_STEP + 1; f++) {
      await frames(1);
      seen.push(places.map(([, get]) => get()));
    }
    const after = seen[seen.length - 1];
    places.forEach(([name, , step], i) => {
      expect(after[i], name).not.toBe(before[i]);
      // Frame f (the first being the one that draws step 0) shows steps below f.
      const shown = seen.map((texts) => texts[i] === after[i]);
      expect(shown, name).toEqual(seen.map((_, f) => step === 0 || step < f));
    });
  });

  it("moves the top list's bars in 1/8 px steps of their 90 px track, and leaves a bar alone for less", async () => {
    const apps = (chrome: number) =>
      snap({
        ts: 2e12 + chrome,
        procs: [
          proc({ pid: 7, name: 'code', app: 'Code', mem: 3 * GiB }),
          proc({ pid: 8, name: 'chrome', app: 'Chrome', mem: chrome }),
        ],
      });
    const MiB = GiB / 1024;
    const bar = () => document.querySelectorAll<HTMLElement>('.tops .tbar > i')[1];
    render(App);
    await flush();
    // [Chrome's memory against Code's 3 GiB, its bar's width, whether the bar is written]
    const cases: [number, string, boolean][] = [
      [1 * GiB, '30px', true],
      [1 * GiB + 1 * MiB, '30px', false], // 0.03 px more
      [1 * GiB + 6 * MiB, '30.125px', true], // 0.18 px more: one step
      [3 * GiB - 1 * MiB, '90px', true], // within the last step of the track
      [0, '0px', true],
    ];
    for (const [mem, width, written] of cases) {
      const before = bar();
      const writes: MutationRecord[] = [];
      const seen = new MutationObserver((r) => writes.push(...r));
      if (before) seen.observe(before, { attributes: true });
      fb.fire('snapshot', apps(mem));
      await frames(METER_STEP + 1);
      seen.disconnect();
      expect(bar().style.width, `${mem} B`).toBe(width);
      if (before === bar()) expect(writes.length > 0, `${mem} B written`).toBe(written);
    }
  });

  it("moves the meter's bars in 1/8 % steps", async () => {
    render(App);
    await flush();
    const memBar = () => document.querySelectorAll<HTMLElement>('[data-testid="mini-meter"] .bar > i')[1];
    // [memory used of 16 GiB, the bar's width]
    const cases: [number, string][] = [
      [8 * GiB, '50%'],
      [8 * GiB + 10 * (GiB / 1024), '50%'], // 0.06 % more
      [8 * GiB + 20 * (GiB / 1024), '50.125%'],
      [20 * GiB, '100%'],
    ];
    for (const [used, width] of cases) {
      fb.fire('snapshot', snap({ ts: 2e12 + used }, { total: 16 * GiB, used }));
      await frames(METER_STEP + 1);
      expect(memBar().style.width, `${used} B used`).toBe(width);
    }
  });

  it('a hidden window takes a sample everywhere at once', async () => {
    render(App);
    await flush();
    await tick();
    const hidden = Object.getOwnPropertyDescriptor(Document.prototype, 'hidden')!;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    try {
      fb.fire('snapshot', snap({ ts: 2e12, cpu: { total: 77, cores: [77], load: [0, 0, 0], brand: 'x' } }));
      await tick();
      expect(screen.getByTestId('trend-cpu').textContent).toBe('77%');
      expect(screen.getByTestId('mini-meter').textContent).toContain('77%');
    } finally {
      Object.defineProperty(document, 'hidden', hidden);
    }
  });

  it('tells the core what each page draws, and shows a page once its processes are in', async () => {
    const cut = (view: 'none' | 'overview', ts: number) => snap({ ts, view, procs: [] });
    let answer: (s: unknown) => void = () => {};
    fb.replies.set_feed = (a) => (a.view === 'all' ? new Promise((r) => (answer = r)) : cut(a.view, 2e12));
    render(App);
    await flush();
    await tick();
    expect(fb.callsOf('set_feed')).toEqual([{ view: 'overview' }]);
    expect(screen.getByTestId('page-overview')).toBeTruthy();
    await fireEvent.click(screen.getByTestId('nav-network'));
    await flush();
    expect(screen.getByTestId('page-network')).toBeTruthy();
    expect(store.snap?.view).toBe('none');
    // The processes page waits for every process; a late cut event does not stand in.
    await fireEvent.click(screen.getByTestId('nav-procs'));
    await flush();
    fb.fire('snapshot', cut('none', 2e12 + 1));
    await tick();
    expect(screen.getByTestId('page-network')).toBeTruthy();
    expect(screen.getByTestId('nav-procs').classList.contains('on')).toBe(true);
    expect(store.history.at(-1)?.ts).toBe(2e12 + 1); // its figures still count
    answer(snap({ ts: 2e12 + 2 }));
    await flush();
    await tick();
    expect(screen.getByTestId('page-procs')).toBeTruthy();
    expect(store.snap?.procs).toHaveLength(1);
    // An overlay needs every process too, whatever the page.
    await fireEvent.click(screen.getByTestId('nav-settings'));
    await flush();
    store.detailPid = 1;
    await flush();
    expect(fb.callsOf('set_feed').map((a) => a.view)).toEqual(['overview', 'none', 'all', 'none', 'all']);
  });

  it('a core that cannot cut the feed leaves every page on the full list', async () => {
    fb.replies.set_feed = fail('command set_feed not found');
    render(App);
    await flush();
    await tick();
    await fireEvent.click(screen.getByTestId('nav-procs'));
    await flush();
    expect(screen.getByTestId('page-procs')).toBeTruthy();
    expect(fb.callsOf('get_state')).toHaveLength(1); // the full list was in hand
  });

  it('asks the shell to look under the pointer after each page change, once the new page is there', async () => {
    render(App);
    await flush();
    await tick();
    expect(fb.pointerRefreshedOn).toEqual([]);
    await fireEvent.click(screen.getByTestId('nav-ports'));
    await flush();
    await fireEvent.click(screen.getByTestId('nav-alerts'));
    await flush();
    await fireEvent.click(screen.getByTestId('nav-alerts'));
    await flush();
    expect(fb.pointerRefreshedOn).toEqual(['page-ports', 'page-alerts']);
  });

  it('a failing get_state shows the error', async () => {
    fb.replies.get_state = fail('core down');
    render(App);
    await flush();
    await tick();
    expect(screen.getByTestId('main-failed').textContent).toBe('起不来：core down');
    expect(fb.readyWith).toHaveLength(1);
    expect(fb.readyWith[0]).toContain('起不来：core down');
  });

  it('tells the shell it is ready once, when the figures are already on the page', async () => {
    render(App);
    expect(fb.readyWith).toEqual([]);
    await flush();
    await tick();
    expect(fb.readyWith).toHaveLength(1);
    expect(fb.readyWith[0]).toContain('健康分');
    expect(fb.readyWith[0]).not.toContain('正在采第一批数据');
    fb.fire('snapshot', snap());
    await flush();
    expect(fb.readyWith).toHaveLength(1);
  });

  it('choosing alerts clears unread; badge caps at 99+', async () => {
    render(App);
    await flush();
    store.unread = 120;
    store.pausedUntil = Date.now() + 60_000;
    await tick();
    expect(screen.getByTestId('unread').textContent).toBe('99+');
    expect(screen.getByTestId('nav-alerts').textContent).toContain('暂停中');
    await fireEvent.click(screen.getByTestId('nav-alerts'));
    expect(store.unread).toBe(0);
    expect(screen.queryByTestId('unread')).toBeNull();
  });

  it('the pause tag goes when the pause ends, with no timer while nothing is paused', async () => {
    vi.useFakeTimers({ now: 2e12, toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    try {
      render(App);
      await flush();
      vi.advanceTimersByTime(1); // the page's own first writes
      await tick();
      expect(vi.getTimerCount()).toBe(0);
      const tag = () => screen.getByTestId('nav-alerts').textContent?.includes('暂停中');
      // [pause left, ms after which it is looked at again without a sample]
      const cases: [number, number][] = [
        [5000, 5000],
        [2 ** 31 + 10_000, 2 ** 31 - 1], // longer than a timer can wait: the next sample looks again
      ];
      for (const [left, wait] of cases) {
        store.pausedUntil = Date.now() + left;
        await tick();
        expect(tag(), `${left} ms pause, shown`).toBe(true);
        vi.advanceTimersByTime(wait - 1);
        await tick();
        expect(tag(), `${left} ms pause, 1 ms before the timer`).toBe(true);
        vi.advanceTimersByTime(1);
        await tick();
        expect(tag(), `${left} ms pause, the timer fired`).toBe(wait < left);
        if (wait < left) {
          vi.advanceTimersByTime(left - wait);
          fb.fire('snapshot', snap({ ts: Date.now() }));
          await tick();
          expect(tag(), `${left} ms pause, over at the next sample`).toBe(false);
        }
        expect(vi.getTimerCount(), `${left} ms pause over`).toBe(0);
      }
    } finally {
      vi.useRealTimers();
    }
  });

  it('an unknown view shows the settings page', async () => {
    render(App);
    await flush();
    store.view = 'nowhere' as any;
    await tick();
    expect(screen.getByTestId('nav-settings').classList.contains('on')).toBe(true);
  });

  it('Ctrl+digit and Ctrl+, choose pages; not while a dialog is open', async () => {
    render(App);
    await flush();
    await fireEvent.keyDown(window, { key: '2', ctrlKey: true });
    expect(store.view).toBe('procs');
    await fireEvent.keyDown(window, { key: '9', ctrlKey: true });
    expect(store.view).toBe('alerts');
    await fireEvent.keyDown(window, { key: ',', ctrlKey: true });
    expect(store.view).toBe('settings');
    await fireEvent.keyDown(window, { key: '1' });
    expect(store.view).toBe('settings');
    void askConfirm({ title: 'x', buttons: [] });
    await fireEvent.keyDown(window, { key: '1', ctrlKey: true });
    expect(store.view).toBe('settings');
  });

  it('Ctrl+F goes to the processes page and focuses its search; on ports it stays', async () => {
    render(App);
    await flush();
    await fireEvent.keyDown(window, { key: 'f', ctrlKey: true });
    expect(store.view).toBe('procs');
    await new Promise((r) => setTimeout(r, 0));
    await tick();
    expect(document.activeElement).toBe(screen.getByTestId('proc-search'));
    store.view = 'ports';
    await tick();
    await fireEvent.keyDown(window, { key: 'F', ctrlKey: true });
    expect(store.view).toBe('ports');
  });

  it.each(['overview', 'settings'] as const)(
    'Ctrl+F from %s focuses the search once the processes are in',
    async (from) => {
      let answer: (s: unknown) => void = () => {};
      fb.replies.set_feed = (a) =>
        a.view === 'all' ? new Promise((r) => (answer = r)) : snap({ ts: 2e12, view: a.view, procs: [] });
      render(App);
      await flush();
      await fireEvent.click(screen.getByTestId(`nav-${from}`));
      await flush();
      await fireEvent.keyDown(window, { key: 'f', ctrlKey: true });
      await new Promise((r) => setTimeout(r, 0));
      await flush();
      expect(screen.queryByTestId('page-procs')).toBeNull();
      answer(snap({ ts: 2e12 + 1 }));
      await flush();
      await new Promise((r) => setTimeout(r, 0));
      await tick();
      expect(document.activeElement).toBe(screen.getByTestId('proc-search'));
    },
  );

  it('lists the latest alert groups on the overview', async () => {
    fb.replies.get_state = stateReply({
      alerts: [alert({ ts: Date.now(), title: 'T1' }), alert({ ts: Date.now() - 1000, title: 'T1' })],
    });
    render(App);
    await flush();
    await tick();
    expect(screen.getByText('全部 2 条')).toBeTruthy();
    expect(document.body.textContent).toContain('报了 2 次 · ');
  });
});

describe('ConfirmDialog', () => {
  it.each([
    ['button', (el: HTMLElement) => fireEvent.click(el.querySelector('[data-value="yes"]')!), 'yes'],
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' }), 'no'],
    ['press on the mask', (el: HTMLElement) => fireEvent.mouseDown(el), 'no'],
  ])('%s resolves %s', async (_n, act, want) => {
    render(ConfirmDialog);
    const p = askConfirm({
      title: '结束「x」？',
      body: 'b',
      items: ['x（1）'],
      warn: 'w',
      buttons: [
        { label: '取消', value: 'no', kind: 'plain' },
        { label: '结束', value: 'yes', kind: 'danger' },
      ],
    });
    await tick();
    const mask = screen.getByTestId('confirm');
    expect(mask.textContent).toContain('x（1）');
    expect(mask.querySelector('button.danger')?.textContent).toBe('结束');
    await act(mask);
    await expect(p).resolves.toBe(want);
    await tick();
    expect(screen.queryByTestId('confirm')).toBeNull();
  });

  it('a press inside the card does not close it', async () => {
    render(ConfirmDialog);
    void askConfirm({ title: 't', buttons: [] });
    await tick();
    await fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(store.dialog).not.toBeNull();
  });
});
