import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import Sparkline from '../src/lib/components/Sparkline.svelte';
import ScoreRing from '../src/lib/components/ScoreRing.svelte';
import AppIcon from '../src/lib/components/AppIcon.svelte';
import { installFakeBridge, removeFakeBridge } from '../src/testing/fakeBridge';
import { resetIconCache } from '../src/lib/appIcon.svelte';
import { flush } from './fixtures';
import Toasts from '../src/lib/components/Toasts.svelte';
import { resetStore, showToast } from '../src/lib/store.svelte';

afterEach(() => {
  cleanup();
  removeFakeBridge();
  resetIconCache();
});

const paths = (c: HTMLElement) => [...c.querySelectorAll('path')].map((p) => p.getAttribute('d')!);

describe('Sparkline', () => {
  it('right-aligns the values in the slots and breaks the line at a gap', () => {
    const { container } = render(Sparkline, { values: [5, null, 10, 0], max: 10, color: 'red', height: 50, slots: 5 });
    const d = paths(container);
    // segment [5] alone: a line without an area; segment [10, 0]: area + line
    expect(d).toHaveLength(3);
    expect(d[0]).toBe('M75.0,25.0'); // x = (5-4+0)/4*300, y = 50 - 0.5*48 - 1
    expect(d[2]).toBe('M225.0,1.0L300.0,49.0');
    expect(container.querySelector('.threshold')).toBeNull();
  });

  it('draws nothing with fewer than two values', () => {
    const { container } = render(Sparkline, { values: [5], color: 'red' });
    expect(paths(container)).toHaveLength(0);
  });

  it.each([
    [50, 100, true],
    [100, 100, false],
    [null, 100, false],
  ])('threshold %s under scale %s drawn: %s', (threshold, max, drawn) => {
    const { container } = render(Sparkline, { values: [1, 2], max, color: 'red', threshold });
    expect(!!container.querySelector('.threshold')).toBe(drawn);
  });

  it('without a max scales to 1.15 × the largest value', () => {
    const { container } = render(Sparkline, { values: [0, 100], color: 'red', height: 117 });
    // y of 100 = 117 - 100/115 * 115 - 1 = 1
    expect(paths(container).at(-1)).toBe('M0.0,116.0L300.0,16.0');
  });

  it('keeps its line while scrolled out of view and catches up when seen again', async () => {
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
      const { container, rerender } = render(Sparkline, { values: [0, 10], max: 10, color: 'red', height: 50 });
      await tick();
      expect(observers).toHaveLength(1);
      const first = paths(container);
      observers[0](false);
      await rerender({ values: [10, 0], max: 10, color: 'red', height: 50 });
      expect(paths(container)).toEqual(first);
      observers[0](true);
      await tick();
      expect(paths(container).at(-1)).toBe('M0.0,1.0L300.0,49.0');
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('ScoreRing and AppIcon', () => {
  it('shows the rounded value and clamps it', async () => {
    const { getByTestId, rerender } = render(ScoreRing, { value: 72.6 });
    expect(getByTestId('score-value').textContent).toBe('73');
    await rerender({ value: -24 });
    expect(getByTestId('score-value').textContent).toBe('0');
  });

  it('shows a letter tile until the icon arrives', async () => {
    installFakeBridge({ app_icon: 'data:image/png;base64,AA==' });
    const { container } = render(AppIcon, { exe: '/Applications/Z.app/Contents/MacOS/Z', name: 'Zoom Meetings' });
    expect(container.querySelector('.tile')?.textContent).toBe('Zm');
    await flush();
    await Promise.resolve();
    expect(container.querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,AA==');
  });
});

describe('Toasts', () => {
  it.each(['side', 'inline'] as const)('%s: every toast on screen, in arrival order', async (place) => {
    resetStore();
    for (const t of ['一', '二', '三', '四']) showToast(t);
    showToast('五', 'err');
    const { container } = render(Toasts, { place });
    await tick();
    const shown = [...container.querySelectorAll('[data-testid="toast"]')];
    expect(shown.map((e) => e.textContent)).toEqual(['一', '二', '三', '四', '五']);
    expect(shown[4].classList.contains('err')).toBe(true);
    resetStore();
  });

  it('keeps a figure and its unit on one line', async () => {
    resetStore();
    showToast('移走了 2 项，约 5.0 MB；清空回收站后才真正腾出来');
    const { container } = render(Toasts);
    await tick();
    const toast = container.querySelector('[data-testid="toast"]')!;
    expect(toast.textContent).toBe('移走了 2 项，约 5.0 MB；清空回收站后才真正腾出来');
    expect([...toast.querySelectorAll('.nw')].map((e) => e.textContent)).toEqual(['2 项', '5.0 MB']);
    resetStore();
  });
});
