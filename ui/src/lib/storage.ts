// Local storage shared by the three windows; failures fall back to defaults.
export const KEY_THEME = 'velmora.theme';
export const KEY_RANGE = 'velmora.range';
export const KEY_PORT_IDLE = 'portIdleSecs';
/** Time of the newest alert read in any window: the unread count is what came after it. */
export const KEY_ALERTS_READ = 'qm.alertsRead';

// The keys earlier versions stored these choices under; read while the new
// key holds nothing.
const OLD_KEYS: Record<string, string> = { [KEY_THEME]: 'qm.theme', [KEY_RANGE]: 'qm.range' };

export function lsGet(key: string): string | null {
  try {
    const v = window.localStorage.getItem(key);
    const old = OLD_KEYS[key];
    return v === null && old ? window.localStorage.getItem(old) : v;
  } catch {
    return null;
  }
}

export function lsSet(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    /* ignored: the choice just isn't remembered */
  }
}
