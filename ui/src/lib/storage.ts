// Local storage shared by the three windows; failures fall back to defaults.
export const KEY_THEME = 'qm.theme';
export const KEY_RANGE = 'qm.range';
export const KEY_PORT_IDLE = 'portIdleSecs';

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
