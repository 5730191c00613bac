import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import Replay from '../src/pages/replay/Replay.svelte';
import { appRows, hourTicks, MIN, selectSpan, seriesPaths, summarize, type Minute } from '../src/pages/replay/replay';
import { resetStore, store } from '../src/lib/store.svelte';
import { installFakeBridge, removeFakeBridge, type FakeBridge, type Reply } from '../src/testing/fakeBridge';
import { flush, proc, snap } from './fixtures';

// jsdom has no pointer events; a mouse event with an id stands in.
if (!('PointerEvent' in window)) {
  (window as any).PointerEvent = class extends MouseEvent {
    pointerId: number;
    constructor(type: string, init: PointerEventInit = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 1;
    }
  };
}

const NOW = new Date(2026, 2, 10, 15, 30, 0).getTime();
const DAY = 24 * 60 * MIN;
let fb: FakeBridge;

const minute = (ts: number, top: Minute['top'], over: Partial<Minute> = {}): Minute => ({
  ts,
  cpu: 20,
  mem: 50,
  pressure: 1,
  swap: 0,
  top,
  marks: [],
  ...over,
});
const top = (name: string, app: string, cpu: number, mem: number) => ({ pid: 1, name, app, cpu, mem });

function setup(replies: Record<string, Reply>) {
  fb = installFakeBridge({ replay_marks: [], replay_range: [], app_icon: null, ...replies });
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  resetStore();
  store.snap = snap({ procs: [proc({ pid: 5, name: 'code', app: 'Code' })] });
  store.view = 'replay';
});
afterEach(() => {
  cleanup();
  resetStore();
  removeFakeBridge();
  vi.useRealTimers();
});

describe('replay figures', () => {
  it('a release within 2 minutes of the anchor selects 5 minutes either side, else the dragged span', () => {
    expect(selectSpan(NOW, NOW + 90_000)).toEqual({ from: NOW + 90_000 - 5 * MIN, to: NOW + 90_000 + 5 * MIN });
    expect(selectSpan(NOW, NOW - 3 * MIN)).toEqual({ from: NOW - 3 * MIN, to: NOW });
    expect(selectSpan(0.4, 0.6)).toEqual({ from: 1 - 5 * MIN, to: 1 + 5 * MIN });
  });

  it('joins points less than 3 minutes apart and breaks on a larger gap', () => {
    const p = (ts: number) => ({ ts, cpu: 50, mem: 0, gpu: 0, compressed: 0, swap: 0 });
    const paths = seriesPaths(
      [p(NOW - 10 * MIN), p(NOW - 9 * MIN), p(NOW - 6 * MIN), p(NOW - 5 * MIN), p(NOW - 2 * DAY)],
      'cpu',
      NOW,
    );
    expect(paths).toHaveLength(2);
    expect(paths[0]).toMatch(/^M[\d.]+,76\.0L/);
  });

  it('hour lines fall on full hours that are multiples of 3', () => {
    const t = hourTicks(NOW);
    expect(t).toHaveLength(8);
    expect(t[0].label).toBe('18:00');
    expect(t.at(-1)!.label).toBe('15:00');
  });

  it('the app table sums CPU over the span and keeps the largest minute of memory', () => {
    const mins = [
      minute(1, [top('code', 'Code', 60, 100), top('code-helper', 'Code', 20, 300), top('cc1', '', 10, 50)]),
      minute(2, [top('code', 'Code', 20, 500)], { marks: ['内存'] }),
      minute(3, [top('cc1', '', 5, 900)], { swap: 2048 }),
    ];
    expect(appRows(mins, 'cpu')).toEqual([
      { app: 'Code', names: ['code', 'code-helper'], cpu: 100 / 3, mem: 500 },
      { app: 'cc1', names: [], cpu: 5, mem: 900 },
    ]);
    expect(appRows(mins, 'mem').map((r) => r.app)).toEqual(['cc1', 'Code']);
    expect(summarize(mins)).toMatchObject({ n: 3, cpu: 20, mem: 50, swap: 2048, stalls: 1 });
  });
});

describe('replay page', () => {
  it('without marks it opens on the last 30 minutes', async () => {
    setup({});
    render(Replay);
    await flush();
    expect(fb.callsOf('replay_range')).toEqual([{ from: NOW - 30 * MIN, to: NOW }]);
    expect(screen.getByTestId('stall-count').textContent).toBe('没卡过');
    expect(screen.getByTestId('span-title').textContent).toBe('15:00–15:30 谁在占');
    expect(screen.getByTestId('replay-empty')).toBeTruthy();
  });

  it('with marks it opens on the newest one; a chip selects its span', async () => {
    const older = NOW - 5 * 60 * MIN;
    const newer = NOW - 60 * MIN;
    setup({
      replay_marks: [
        { ts: older, marks: ['CPU'] },
        { ts: newer, marks: ['内存', '交换区'] },
      ],
    });
    render(Replay);
    await flush();
    expect(fb.callsOf('replay_range')[0]).toEqual({ from: newer - 6 * MIN, to: newer + 2 * MIN });
    const chips = screen.getAllByTestId('mark-chip');
    expect(chips.map((c) => c.textContent)).toEqual(['14:29 内存，交换区', '10:29 CPU']);
    expect(chips.map((c) => c.classList.contains('on'))).toEqual([true, false]);
    await fireEvent.click(chips[1]);
    await flush();
    expect(fb.callsOf('replay_range').at(-1)).toEqual({ from: older - 6 * MIN, to: older + 2 * MIN });
    expect(screen.getByTestId('stall-count').textContent).toBe('卡过 2 分钟');
  });

  it('a click on the chart selects 10 minutes around it, in whole milliseconds', async () => {
    setup({ replay_range: (a) => [minute(a.from + MIN, [top('code', 'Code', 70, 100)], { marks: ['CPU'] })] });
    render(Replay);
    await flush();
    const chart = screen.getByTestId('replay-chart');
    chart.getBoundingClientRect = () =>
      ({ left: 10, top: 0, width: 333, height: 150, right: 343, bottom: 150, x: 10, y: 0, toJSON() {} }) as DOMRect;
    // 100 px of 333: a fraction with no exact millisecond.
    await fireEvent.pointerDown(chart, { button: 0, clientX: 110 });
    await fireEvent.pointerUp(chart, { button: 0, clientX: 110 });
    await flush();
    const at = NOW - DAY + (100 / 333) * DAY;
    const args = fb.callsOf('replay_range').at(-1)!;
    expect(Number.isInteger(args.from) && Number.isInteger(args.to)).toBe(true);
    expect(Math.abs(args.from - (at - 5 * MIN))).toBeLessThan(1);
    expect(args.to - args.from).toBe(10 * MIN);
    expect(screen.getByTestId('span-summary').textContent).toBe(
      '记了 1 分钟 · CPU 平均 20% · 内存最高 50% · 卡了 1 分钟',
    );
    const row = screen.getByTestId('replay-app');
    expect(row.title).toBe('现在还在跑，点了去进程页看');
    // Every cell stays a table cell, so the row lines run through: the app
    // name's flex box is inside its cell.
    for (const td of row.querySelectorAll('td')) expect(td.classList.contains('an')).toBe(false);
    expect(row.querySelector('td > .an')?.textContent).toContain('Code');
    await fireEvent.click(row);
    expect([store.view, store.procQuery, store.procMode]).toEqual(['procs', 'Code', 'app']);
  });

  it('a drag selects the dragged span; failing calls count as empty', async () => {
    setup({ replay_marks: () => Promise.reject('x'), replay_range: () => Promise.reject('y') });
    render(Replay);
    await flush();
    expect(screen.getByTestId('replay-empty')).toBeTruthy();
    const chart = screen.getByTestId('replay-chart');
    chart.getBoundingClientRect = () =>
      ({ left: 0, top: 0, width: 1000, height: 150, right: 1000, bottom: 150, x: 0, y: 0, toJSON() {} }) as DOMRect;
    await fireEvent.pointerDown(chart, { button: 0, clientX: 500 });
    await fireEvent.pointerMove(chart, { clientX: 750 });
    expect(screen.getByTestId('replay-band').getAttribute('width')).toBe('250');
    await fireEvent.pointerUp(chart, { button: 0, clientX: 750 });
    await flush();
    expect(fb.callsOf('replay_range').at(-1)).toEqual({ from: NOW - DAY / 2, to: NOW - DAY / 4 });
  });

  it('refreshes the marks every minute only while shown', async () => {
    setup({});
    const r = render(Replay);
    await flush();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fb.callsOf('replay_marks')).toHaveLength(2);
    r.unmount();
    await vi.advanceTimersByTimeAsync(180_000);
    expect(fb.callsOf('replay_marks')).toHaveLength(2);
  });

  it('asks nothing while the main window is hidden, and once at once when it is shown again', async () => {
    let hidden = false;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    try {
      setup({});
      render(Replay);
      await flush();
      hidden = true;
      document.dispatchEvent(new Event('visibilitychange'));
      await vi.advanceTimersByTimeAsync(300_000);
      expect(fb.callsOf('replay_marks')).toHaveLength(1);
      hidden = false;
      document.dispatchEvent(new Event('visibilitychange'));
      await flush();
      expect(fb.callsOf('replay_marks')).toHaveLength(2);
    } finally {
      delete (document as unknown as Record<string, unknown>).hidden;
    }
  });
});
