import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { visibility, whileVisible } from '../src/lib/visible.svelte';

let hidden = false;
function setHidden(h: boolean) {
  hidden = h;
  document.dispatchEvent(new Event('visibilitychange'));
}

beforeEach(() => {
  vi.useFakeTimers();
  hidden = false;
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
});
afterEach(() => {
  vi.useRealTimers();
  delete (document as unknown as Record<string, unknown>).hidden;
});

describe('whileVisible', () => {
  it('runs at once and on its interval while shown, holds no timer while hidden, resumes at once when shown', async () => {
    const fn = vi.fn();
    const stop = whileVisible(fn, 1000);
    expect(fn).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(fn).toHaveBeenCalledTimes(3);

    setHidden(true);
    expect(visibility.shown).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fn).toHaveBeenCalledTimes(3);

    setHidden(false);
    expect(visibility.shown).toBe(true);
    expect(fn).toHaveBeenCalledTimes(4);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fn).toHaveBeenCalledTimes(5);

    stop();
    expect(vi.getTimerCount()).toBe(0);
    setHidden(true);
    setHidden(false);
    await vi.advanceTimersByTimeAsync(5000);
    expect(fn).toHaveBeenCalledTimes(5);
  });

  it('started while hidden waits for the window to be shown; immediate: false waits for the interval', async () => {
    hidden = true;
    const a = vi.fn();
    const b = vi.fn();
    const stopA = whileVisible(a, 1000);
    const stopB = whileVisible(b, 1000, { immediate: false });
    expect(vi.getTimerCount()).toBe(0);
    setHidden(false);
    expect(a).toHaveBeenCalledTimes(1);
    expect(b).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(b).toHaveBeenCalledTimes(1);
    stopA();
    stopB();
  });

  it('does not start a run while the last one is still pending, and a failing run does not stop it', async () => {
    let release: () => void = () => {};
    const fn = vi.fn(() => new Promise<void>((r) => (release = r)));
    const stop = whileVisible(fn, 1000);
    await vi.advanceTimersByTimeAsync(3000);
    expect(fn).toHaveBeenCalledTimes(1);
    release();
    await vi.advanceTimersByTimeAsync(1000);
    expect(fn).toHaveBeenCalledTimes(2);
    stop();

    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const bad = vi.fn(() => {
      throw new Error('boom');
    });
    const stopBad = whileVisible(bad, 1000);
    await vi.advanceTimersByTimeAsync(2000);
    expect(bad).toHaveBeenCalledTimes(3);
    stopBad();
    err.mockRestore();
  });
});
