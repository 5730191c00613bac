import { describe, expect, it, vi } from 'vitest';
import { copyText, copyWithToast } from '../src/lib/clipboard';
import { store } from '../src/lib/store.svelte';

function clipboard(writeText: (t: string) => Promise<void>) {
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
}

describe('copying a text', () => {
  it.each([
    ['allowed', () => Promise.resolve(), true, '已复制', 'ok'],
    ['refused', () => Promise.reject(new Error('denied')), false, '复制失败', 'err'],
  ])('%s', async (_, write, ok, toast, kind) => {
    const fn = vi.fn(write);
    clipboard(fn);
    expect(await copyText('a b')).toBe(ok);
    expect(fn).toHaveBeenCalledWith('a b');
    store.toasts = [];
    await copyWithToast('x');
    expect(store.toasts.map((t) => [t.text, t.kind])).toEqual([[toast, kind]]);
  });
});
