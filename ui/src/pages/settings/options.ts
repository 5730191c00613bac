// Choices offered by the settings page.
export const intervalChoices = [1000, 2000, 3000, 5000];
export const bgIntervalChoices = [3000, 5000, 10000, 30000];
export const secondsLabel = (ms: number) => `${ms / 1000} 秒`;

export const trayModes: [string, string][] = [
  ['rings', '两个圈'],
  ['cpuMem', 'CPU + 内存'],
  ['cpu', '只 CPU'],
  ['mem', '只内存'],
  ['icon', '只图标'],
];

export const menubarItems: [string, string][] = [
  ['cpu', 'CPU'],
  ['mem', '内存'],
  ['gpu', '显卡'],
  ['net', '网速'],
  ['disk', '磁盘读写'],
];

/** Adds or removes one item; the list is always in the fixed order. */
export function toggleMenubar(list: readonly string[], id: string): string[] {
  const on = new Set(list);
  if (on.has(id)) on.delete(id);
  else on.add(id);
  return menubarItems.map(([k]) => k).filter((k) => on.has(k));
}

export const pctLabel = (v: number) => `${Math.round(v * 100)}%`;

export const BUNDLE_ID = 'com.velmora.monitor';
/** Where the settings file lives, from the home folder. */
export const SETTINGS_PATH = `~/.local/share/${BUNDLE_ID}/settings.json`;
export const APP_VERSION = '0.1.0';
