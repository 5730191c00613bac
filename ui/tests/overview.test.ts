import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import Overview from '../src/pages/overview/Overview.svelte';
import { NO_GPU } from '../src/lib/figures';
import { resetStore, store } from '../src/lib/store.svelte';
import { installFakeBridge, removeFakeBridge } from '../src/testing/fakeBridge';
import { afterEach, describe, expect, it } from 'vitest';
import { overviewCards } from '../src/pages/overview/cards';
import { coverageNote, minuteSeries } from '../src/pages/overview/series';
import { GiB, alert, proc, settings, snap, sug } from './fixtures';

describe('overview cards', () => {
  const procs = [
    proc({ pid: 0, app: 'kernel' }),
    proc({ pid: 1, name: 'launchd', app: '系统', mem: 5 * GiB }),
    proc({ pid: 2, app: 'Code', exe: '/Applications/Code.app/Contents/Helper', mem: 1 * GiB, cpu: 10 }),
    proc({ pid: 3, app: 'Code', exe: '/Applications/Code.app/Contents/MacOS/Code', mem: 2 * GiB, cpu: 5 }),
    proc({ pid: 4, name: 'WindowServer', app: '系统', mem: 1 * GiB, cpu: 30 }),
  ];

  it('the "app" card skips a larger system process', () => {
    const cards = overviewCards(snap({ procs }), [], 0, 0);
    expect(cards.find((c) => c.id === 'app')?.title).toBe('Code 占内存最多');
  });

  const now = 1_700_000_100_000;
  const busy = snap(
    {
      thermal: 2,
      procs: [
        ...procs,
        proc({ pid: 5, app: 'Unity', paused: true }),
        proc({ pid: 6, app: 'Xcode', hang: 8 }),
        proc({ pid: 7, app: 'Other', uid: 0, paused: true, hang: 9 }),
      ],
      suggest: [sug({ pid: 9 })],
    },
    { swapUsed: 2 * GiB },
  );
  it.each([
    ['a quiet machine', snap({ procs }), [], ['sug', 'app']],
    [
      'everything at once, in a fixed order',
      busy,
      [alert({ ts: now - 60_000 })],
      ['hot', 'paused', 'hang', 'sug', 'app', 'alert', 'swap'],
    ],
    [
      'thermal 1, an alert a day old, 3 GiB compressed',
      snap({ thermal: 1, procs }, { compressed: 3 * GiB }),
      [alert({ ts: now - 86_400_000 })],
      ['sug', 'app'],
    ],
    [
      "someone else's paused and hung processes are left out",
      snap({ procs: [proc({ pid: 7, uid: 0, paused: true, hang: 9 })] }),
      [],
      ['sug', 'app'],
    ],
  ])('%s', (_l, s, alerts, ids) => {
    expect(overviewCards(s, alerts, 0, now).map((c) => c.id)).toEqual(ids);
  });
});

describe('trend series', () => {
  const pt = (min: number) => ({ ts: min * 60_000 + 5, cpu: min, mem: 0, gpu: 0, compressed: 0, swap: 0 });

  it('places minute points right-aligned at the current minute, dropping older ones', () => {
    const now = 100 * 60_000 + 30_000;
    const s = minuteSeries([pt(30), pt(98), pt(100)], 60, now);
    expect(s).toHaveLength(60);
    expect(s[59]?.cpu).toBe(100);
    expect(s[57]?.cpu).toBe(98);
    expect(s.filter(Boolean)).toHaveLength(2);
  });

  it.each([
    [30, 60, '已记 30 分钟，空白是电脑睡着或没开'],
    [53, 60, '已记 53 分钟，空白是电脑睡着或没开'],
    [54, 60, ''],
    [90, 1440, '已记 1.5 小时，空白是电脑睡着或没开'],
  ])('%i of %i filled → note %j', (filled, slots, want) => {
    const s = Array.from({ length: slots }, (_, i) => (i < filled ? pt(i) : null));
    expect(coverageNote(s)).toBe(want);
  });
});

describe('overview without a GPU', () => {
  afterEach(() => {
    cleanup();
    resetStore();
    removeFakeBridge();
  });

  it('the hero chip and the 显卡 ranking say there is none instead of listing 0 %', async () => {
    installFakeBridge({ app_icon: null });
    const noGpu = { usage: 0, renderer: 0, usedMem: 0, model: '' };
    store.settings = settings();
    store.snap = snap({ gpu: noGpu, procs: [proc({ pid: 7, name: 'code', app: 'Code' })] });
    render(Overview);
    await tick();
    const chip = screen.getByTestId('ov-gpu').textContent!;
    expect(chip).toContain('没有');
    expect(chip).not.toContain('很闲');
    await fireEvent.click(screen.getByRole('button', { name: '显卡' }));
    expect(screen.getByTestId('ov-tops').textContent!.trim()).toBe(NO_GPU);
    await fireEvent.click(screen.getByRole('button', { name: '内存' }));
    expect(screen.getByTestId('ov-tops').textContent).toContain('Code');
  }, 20_000);
});
