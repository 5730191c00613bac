import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import Trends from '../src/pages/overview/Trends.svelte';
import { hasGpu } from '../src/lib/figures';
import { resetStore, store } from '../src/lib/store.svelte';
import { settings, snap } from './fixtures';

afterEach(() => {
  cleanup();
  resetStore();
});

describe('the GPU card', () => {
  it.each([
    ['a model', { usage: 0, renderer: 0, usedMem: 0, model: 'Intel UHD' }, true],
    ['use without a model', { usage: 3, renderer: 0, usedMem: 0, model: '' }, true],
    ['nothing at all', { usage: 0, renderer: 0, usedMem: 0, model: '' }, false],
    ['a blank model', { usage: 0, renderer: 0, usedMem: 0, model: '  ' }, false],
  ])('%s: found = %s', (_n, gpu, want) => {
    expect(hasGpu({ gpu })).toBe(want);
  });

  it('without a GPU says there is none instead of flat zeros', () => {
    store.settings = settings();
    store.snap = snap({ gpu: { usage: 0, renderer: 0, usedMem: 0, model: '' } });
    render(Trends);
    expect(screen.getByTestId('trend-no-gpu').textContent).toBe('这台电脑没有找到显卡');
    expect(screen.queryByTestId('trend-gpu')).toBeNull();
    cleanup();
    store.snap = snap();
    render(Trends);
    expect(screen.getByTestId('trend-gpu').textContent).toBe('5%');
  });
});

describe('scrolled out of view', () => {
  it('keeps the sample it shows and takes the latest when seen again', async () => {
    const observers: ((seen: boolean) => void)[] = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(private cb: (e: { isIntersecting: boolean }[]) => void) {
          observers.push((seen) => this.cb([{ isIntersecting: seen }]));
        }
        observe() {}
        disconnect() {}
      },
    );
    try {
      store.settings = settings();
      const at = (cpu: number, memUsed: number) => ({
        snap: snap({ cpu: { ...snap().cpu, total: cpu } }, { used: memUsed }),
        history: [],
      });
      const { rerender } = render(Trends, { tick: at(12, 4 * 1024 ** 3) });
      await tick();
      const cards = () => [screen.getByTestId('trend-cpu').textContent, screen.getByTestId('trend-mem').textContent];
      const first = cards();
      // The cards' own observer (the sparklines each have one too).
      const trends = observers.at(-1)!;
      trends(false);
      await rerender({ tick: at(80, 12 * 1024 ** 3) });
      expect(cards()).toEqual(first);
      trends(true);
      await tick();
      expect(cards()[0]).toBe('80%');
      expect(cards()).not.toEqual(first);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
