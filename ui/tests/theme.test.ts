import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readStoredTheme, setTheme, startTheme, themeStore } from '../src/lib/theme.svelte';

let dark = false;
const mqListeners: (() => void)[] = [];
let stop: (() => void) | undefined;

beforeEach(() => {
  dark = false;
  localStorage.clear();
  vi.spyOn(window, 'matchMedia').mockImplementation(
    (q: string) =>
      ({
        get matches() {
          return dark;
        },
        media: q,
        addEventListener: (_: string, f: () => void) => mqListeners.push(f),
        removeEventListener() {},
      }) as any,
  );
});
afterEach(() => {
  stop?.();
  vi.restoreAllMocks();
});

const shown = () => document.documentElement.dataset.theme;

describe('themes', () => {
  it.each([
    [null, 'mist'],
    ['sand', 'sand'],
    ['neon', 'mist'],
  ])('stored %s reads as %s', (v, want) => {
    if (v) localStorage.setItem('velmora.theme', v);
    expect(readStoredTheme()).toBe(want);
  });

  it('a choice stored under the old key is still read; the new key wins', () => {
    localStorage.setItem('qm.theme', 'sand');
    expect(readStoredTheme()).toBe('sand');
    localStorage.setItem('velmora.theme', 'sage');
    expect(readStoredTheme()).toBe('sage');
  });

  it('a storage failure reads as the default', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(readStoredTheme()).toBe('mist');
  });

  it('graphite shows the dark palette; others show their own', () => {
    stop = startTheme();
    expect(shown()).toBe('mist');
    setTheme('graphite');
    expect(shown()).toBe('dark');
    setTheme('plain');
    expect(shown()).toBe('plain');
  });

  it('in the system dark mode a chosen theme is stored but dark is shown', () => {
    dark = true;
    stop = startTheme();
    setTheme('sand');
    expect(localStorage.getItem('velmora.theme')).toBe('sand');
    expect(themeStore.id).toBe('sand');
    expect(shown()).toBe('dark');
    dark = false;
    mqListeners.forEach((f) => f());
    expect(shown()).toBe('sand');
  });

  it('a choice made in another window arrives through the storage event', () => {
    stop = startTheme();
    localStorage.setItem('velmora.theme', 'sage');
    window.dispatchEvent(new StorageEvent('storage', { key: 'velmora.theme' }));
    expect(shown()).toBe('sage');
  });

  it('a failing write still applies the theme', () => {
    stop = startTheme();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    setTheme('sage');
    expect(shown()).toBe('sage');
  });
});
