// Local storage shared by the three windows; failures fall back to defaults.
export const KEY_THEME = 'qm.theme';
export const KEY_RANGE = 'qm.range';
export const KEY_PORT_IDLE = 'portIdleSecs';
/** Time of the newest alert read in any window: the unread count is what came after it. */
export const KEY_ALERTS_READ = 'qm.alertsRead';

export function lsGet(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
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
