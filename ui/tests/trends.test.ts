import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/svelte';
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
