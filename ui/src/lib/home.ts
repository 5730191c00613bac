// The user's home folder as the core reports it, and paths shortened by it.
let home = '';

export function setHome(h: unknown) {
  home = typeof h === 'string' && h.startsWith('/') ? h.replace(/\/+$/, '') : '';
}

/** A path in the user's own home with the home shown as "~"; other paths
 * unchanged; "" for none or "/". Until the core told the home: unchanged. */
export function shortHome(path: string, h = home): string {
  if (!path || path === '/') return '';
  if (!h) return path;
  if (path === h) return '~';
  return path.startsWith(`${h}/`) ? `~${path.slice(h.length)}` : path;
}
