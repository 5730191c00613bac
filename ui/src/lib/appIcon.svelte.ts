// Per-window cache of app icons: each path is asked for once.
import { api } from './api';
import { bundlePath } from './figures';

const cache: Record<string, string | null> = $state({});
const asked = new Set<string>();

export function appIconUrl(exe: string | null | undefined): string | null {
  const path = bundlePath(exe);
  if (!path) return null;
  if (!asked.has(path)) {
    asked.add(path);
    api.appIcon(path).then(
      (url) => (cache[path] = typeof url === 'string' && url ? url : null),
      () => (cache[path] = null),
    );
  }
  return cache[path] ?? null;
}

/**
 * The icon of `own` (an item's own file, such as an autostart entry naming
 * its Icon=), else of `exe` once `own` has answered without one.
 */
export function ownIconUrl(own: string | null | undefined, exe: string | null | undefined): string | null {
  const path = bundlePath(own);
  if (!path) return appIconUrl(exe);
  const url = appIconUrl(path);
  return url || !(path in cache) ? url : appIconUrl(exe);
}

export function resetIconCache() {
  asked.clear();
  for (const k of Object.keys(cache)) delete cache[k];
}

/** The first character of a name, as a plain tile shows it. */
export function firstChar(name: string): string {
  const c = (name ?? '').trim().codePointAt(0);
  return c === undefined ? '' : String.fromCodePoint(c);
}

/** Tile text and colour of an app without an icon. */
export function letterTile(name: string) {
  const t = (name ?? '').trim();
  let h = 0;
  for (let i = 0; i < t.length; i++) h = (Math.imul(h, 31) + t.charCodeAt(i)) >>> 0;
  const words = t.split(/[\s_.-]+/).filter(Boolean);
  let text: string;
  if (/^[A-Za-z0-9]/.test(t)) {
    const raw = words.length >= 2 ? words[0][0] + words[1][0] : t.slice(0, 2);
    text = raw.slice(0, 1).toUpperCase() + raw.slice(1, 2).toLowerCase();
  } else {
    text = Array.from(t)[0] ?? '';
  }
  const colours = ['#4a72c2', '#7c60d6', '#b35d30', '#268463', '#bd4d7e', '#2f7e95', '#907030', '#6b7280'];
  return { text, first: Array.from(t)[0] ?? '', colour: colours[h % 8], hash: h };
}
