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
  it('keeps the sample below the headings and takes the latest when seen again', async () => {
    const observers: { el: Element; seen: (seen: boolean) => void }[] = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(private cb: (e: { isIntersecting: boolean; target: Element }[]) => void) {}
        observe(el: Element) {
          observers.push({ el, seen: (seen) => this.cb([{ isIntersecting: seen, target: el }]) });
        }
        disconnect() {}
      },
    );
    try {
      store.settings = settings();
      const at = (cpu: number, memUsed: number, pressure: number) => ({
        snap: snap({ cpu: { ...snap().cpu, total: cpu } }, { used: memUsed, pressure }),
        history: [],
      });
      const { container, rerender } = render(Trends, { tick: at(12, 4 * 1024 ** 3, 0) });
      await tick();
      const cards = () => [screen.getByTestId('trend-cpu').textContent, screen.getByTestId('trend-mem').textContent];
      const tag = () => container.querySelector('.tag')?.textContent;
      const first = cards();
      const bodies = observers.filter((o) => o.el.classList.contains('tbody'));
      expect(bodies).toHaveLength(3);
      for (const b of bodies) b.seen(false);
      await rerender({ tick: at(80, 12 * 1024 ** 3, 4) });
      expect(cards()).toEqual(first);
      // The headings are above the fold: they follow.
      expect(tag()).toBe('压力：严重');
      // One card's body coming into view is enough.
      bodies[2].seen(true);
      await tick();
      expect(cards()[0]).toBe('80%');
      expect(cards()).not.toEqual(first);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
