import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import Report from '../src/pages/report/Report.svelte';
import {
  compare,
  fmtDuration,
  rangeText,
  verdict,
  type WeekTotals,
  type WeeklyReport,
} from '../src/pages/report/report';
import { resetStore, store } from '../src/lib/store.svelte';
import { fail, installFakeBridge, removeFakeBridge, type FakeBridge } from '../src/testing/fakeBridge';
import { flush, GiB, MiB, proc, snap } from './fixtures';

const totals = (o: Partial<WeekTotals> = {}): WeekTotals => ({
  mins: 600,
  stalls: 0,
  mem: 50,
  cpu: 20,
  freed: 0,
  killed: 0,
  cleaned: 0,
  tight: 0,
  auto: 0,
  ...o,
});
const day = (d: string, o: Record<string, number> = {}) => ({
  day: d,
  mins: 0,
  cpu: 0,
  mem: 0,
  stalls: 0,
  tight: 0,
  killed: 0,
  freed: 0,
  cleaned: 0,
  ...o,
});

function week(o: Partial<WeeklyReport> = {}): WeeklyReport {
  const days = ['2026-03-09', '2026-03-10', '2026-03-11', '2026-03-12', '2026-03-13', '2026-03-14', '2026-03-15'].map(
    (d) => day(d),
  );
  return {
    back: 0,
    from: '2026-03-09',
    to: '2026-03-15',
    days,
    total: totals(),
    prev: totals({ mins: 0 }),
    apps: [],
    older: true,
    ...o,
  };
}

let fb: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 2, 11, 10, 0));
  resetStore();
  store.snap = snap({ procs: [proc({ pid: 3, name: 'firefox', app: 'Firefox' })] });
  store.view = 'report';
});
afterEach(() => {
  cleanup();
  resetStore();
  removeFakeBridge();
  vi.useRealTimers();
});

describe('report words', () => {
  it.each([
    [0, '0 分'],
    [59, '59 分'],
    [60, '1 时'],
    [125, '2 时 5 分'],
    [59.6, '1 时'],
  ])('fmtDuration(%s) → %s', (m, want) => expect(fmtDuration(m)).toBe(want));

  it.each([
    ['2026-03-09', '2026-03-15', 0, '3 月 9 日 – 15 日（本周）'],
    ['2026-03-30', '2026-04-05', 1, '3 月 30 日 – 4 月 5 日（上周）'],
    ['2025-12-29', '2026-01-04', 3, '12 月 29 日 – 1 月 4 日（3 周前）'],
  ])('range %s..%s back %s', (a, b, back, want) => expect(rangeText(a, b, back)).toBe(want));

  it('verdicts', () => {
    const days = week().days;
    expect(verdict(totals({ mem: 74 }), days)).toBe('这周电脑挺顺，一次没卡。');
    expect(verdict(totals({ mem: 80 }), days)).toBe('这周没卡过，不过内存平均用到 80%，有点满。');
    days[2].stalls = 4;
    days[4].stalls = 4;
    expect(verdict(totals({ stalls: 9 }), days)).toBe(
      '这周卡过 9 分钟，周三最多（4 分钟）。去「卡顿回放」能看到那时候谁在占。',
    );
  });

  it.each([
    [GiB + 0.5 * MiB, GiB, 'bytes', true, '和上周差不多', ''],
    [2 * GiB, GiB, 'bytes', true, '比上周多 1.0 GB', 'good'],
    [GiB, 2 * GiB, 'bytes', true, '比上周少 1.0 GB', ''],
    [10, 4, 'mins', false, '比上周多 6 分钟', 'bad'],
    [4, 10, 'mins', false, '比上周少 6 分钟', 'good'],
    [60.4, 60, 'pct', false, '和上周差不多', ''],
    [55, 62.4, 'pct', false, '比上周少 7 个百分点', 'good'],
  ] as const)('compare %s with %s (%s)', (cur, prev, unit, good, text, tone) => {
    expect(compare(cur, prev, unit, good)).toEqual({ text, tone });
  });
});

describe('report page', () => {
  it('week 0 disables the newer button; older false disables the older one', async () => {
    fb = installFakeBridge({ weekly_report: week({ older: false }) });
    render(Report);
    expect(screen.getByTestId('report-loading').textContent).toBe('正在读……');
    await flush();
    expect((screen.getByTestId('week-newer') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByTestId('week-older') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId('report-range').textContent).toBe('3 月 9 日 – 15 日（本周）');
  });

  it('walks back and forth between weeks, asking for each', async () => {
    fb = installFakeBridge({ weekly_report: (a) => week({ back: a.back, older: true }) });
    render(Report);
    await flush();
    await fireEvent.click(screen.getByTestId('week-older'));
    await flush();
    expect(store.reportWeek).toBe(1);
    expect((screen.getByTestId('week-newer') as HTMLButtonElement).disabled).toBe(false);
    await fireEvent.click(screen.getByTestId('week-newer'));
    await flush();
    expect(fb.callsOf('weekly_report')).toEqual([{ back: 0 }, { back: 1 }, { back: 0 }]);
  });

  it('a previous week without minutes shows no comparison; with minutes it does', async () => {
    const w = week({ total: totals({ freed: 2 * GiB, killed: 3, stalls: 2 }) });
    w.days[1] = day('2026-03-10', { mins: 300, cpu: 25, mem: 60, stalls: 2 });
    fb = installFakeBridge({ weekly_report: w });
    render(Report);
    await flush();
    expect(screen.queryAllByTestId('compare')).toHaveLength(0);
    expect(screen.getByTestId('tile-freed').textContent).toContain('关掉 3 个进程');
    cleanup();
    fb.replies.weekly_report = { ...w, prev: totals({ freed: 2 * GiB, stalls: 5 }) };
    render(Report);
    await flush();
    expect(screen.queryAllByTestId('compare').map((e) => e.textContent)).toEqual([
      '和上周差不多',
      '和上周差不多',
      '比上周少 3 分钟',
      '和上周差不多',
    ]);
  });

  it('days: today highlighted, "没开" up to today, nothing after', async () => {
    const w = week();
    w.days[0] = day('2026-03-09', { mins: 90, cpu: 20, mem: 40, freed: 300 * MiB });
    fb = installFakeBridge({ weekly_report: w });
    render(Report);
    await flush();
    const days = screen.getAllByTestId('day');
    expect(days.map((d) => d.classList.contains('today'))).toEqual([false, false, true, false, false, false, false]);
    expect(days[0].textContent).toContain('1 时 30 分');
    expect(days[0].textContent).toContain('清 300 MB');
    expect(days[1].textContent).toContain('没开');
    expect(days[2].textContent).toContain('没开');
    expect(days[3].textContent).not.toContain('没开');
  });

  it('an empty week shows the empty card; an error shows its text', async () => {
    fb = installFakeBridge({ weekly_report: week({ total: totals({ mins: 0 }) }) });
    render(Report);
    await flush();
    expect(screen.getByTestId('report-empty').textContent).toContain('这周还没有记录');
    cleanup();
    fb.replies.weekly_report = fail('读不了报告');
    render(Report);
    await flush();
    expect(screen.getByTestId('report-error').textContent).toBe('读不了报告');
  });

  it('app lists: weekly average order, core hours, running apps open the processes page', async () => {
    fb = installFakeBridge({
      weekly_report: week({
        total: totals({ mins: 600 }),
        apps: [
          { name: 'Firefox', mem: 600 * GiB, memMax: 3 * GiB, mins: 600, cpu: 6000 * 3, first: 120 },
          { name: 'gone', mem: 1200 * GiB, memMax: 2 * GiB, mins: 300, cpu: 600, first: 0 },
        ],
      }),
    });
    render(Report);
    await flush();
    const mem = screen.getAllByTestId('mem-app');
    expect(mem.map((e) => e.querySelector('b')!.textContent)).toEqual(['gone', 'Firefox']);
    expect(mem[1].textContent).toContain('排第一 2 时');
    expect(mem[1].textContent).toContain('开着时平均 1.0 GB · 最多 3.0 GB · 开了 10 时');
    const cpu = screen.getAllByTestId('cpu-app');
    expect(cpu.map((e) => e.querySelector('.v')!.textContent)).toEqual(['3.0 核时', '0.1 核时']);
    expect((mem[0] as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.click(mem[1]);
    expect([store.view, store.procQuery, store.procMode]).toEqual(['procs', 'Firefox', 'app']);
  });
});
