// The shortcut modifier: Command on macOS, Ctrl elsewhere.
export const isMac = typeof navigator !== 'undefined' && /^Mac/.test(navigator.platform);
export const modLabel = isMac ? '⌘' : 'Ctrl+';
export const modHeld = (e: KeyboardEvent | MouseEvent) => (isMac ? e.metaKey : e.ctrlKey);
