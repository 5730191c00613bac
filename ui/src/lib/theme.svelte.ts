// Five themes; in the system's dark mode every theme shows the dark palette.
import { appWindow } from './bridge';
import { KEY_THEME, lsGet, lsSet } from './storage';

export const THEMES = [
  { id: 'plain', label: '素白', swatch: '#ffffff' },
  { id: 'mist', label: '雾蓝', swatch: '#dfe6f0' },
  { id: 'sand', label: '暖米', swatch: '#e8e1d5' },
  { id: 'sage', label: '青瓷', swatch: '#dee8e2' },
  { id: 'graphite', label: '石墨', swatch: '#262628' },
] as const;
export type ThemeId = (typeof THEMES)[number]['id'];
const DEFAULT_THEME: ThemeId = 'mist';

const isThemeId = (v: unknown): v is ThemeId => THEMES.some((t) => t.id === v);

export function readStoredTheme(): ThemeId {
  const v = lsGet(KEY_THEME);
  return isThemeId(v) ? v : DEFAULT_THEME;
}

export const themeStore: { id: ThemeId } = $state({ id: readStoredTheme() });

function darkQuery(): MediaQueryList | null {
  try {
    return window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  } catch {
    return null;
  }
}

export function applyTheme() {
  const dark = themeStore.id === 'graphite' || !!darkQuery()?.matches;
  document.documentElement.dataset.theme = dark ? 'dark' : themeStore.id;
}

export function setTheme(id: ThemeId) {
  themeStore.id = id;
  lsSet(KEY_THEME, id);
  applyTheme();
}

function reread() {
  const v = readStoredTheme();
  if (v !== themeStore.id) {
    themeStore.id = v;
    applyTheme();
  }
}

let stop: (() => void) | null = null;

/** Applies the theme and keeps it in step with the system and the other windows. */
export function startTheme() {
  stop?.();
  themeStore.id = readStoredTheme();
  applyTheme();
  const mq = darkQuery();
  const onScheme = () => applyTheme();
  mq?.addEventListener?.('change', onScheme);
  const onStorage = (e: StorageEvent) => {
    if (e.key === KEY_THEME) reread();
  };
  const onVisible = () => {
    if (document.visibilityState === 'visible') reread();
  };
  window.addEventListener('storage', onStorage);
  document.addEventListener('visibilitychange', onVisible);
  const offFocus = appWindow().onFocusChanged((f) => f && reread());
  window.addEventListener('focus', reread);
  stop = () => {
    mq?.removeEventListener?.('change', onScheme);
    window.removeEventListener('storage', onStorage);
    document.removeEventListener('visibilitychange', onVisible);
    window.removeEventListener('focus', reread);
    offFocus();
    stop = null;
  };
  return stop;
}
