// Marks an element as a window drag region: a left press on it (not on a
// control inside it) moves the window.
import { appWindow } from './bridge';

export function dragRegion(node: HTMLElement) {
  node.dataset.dragRegion = '';
  const down = (e: MouseEvent) => {
    if (e.button !== 0) return;
    const t = e.target as HTMLElement | null;
    if (t && t !== node && t.closest('button, input, select, textarea, a, [data-no-drag]')) return;
    // A drag the window manager refuses (the button already released) is
    // nothing to report.
    Promise.resolve(appWindow().startDragging()).catch(() => {});
  };
  node.addEventListener('mousedown', down);
  return { destroy: () => node.removeEventListener('mousedown', down) };
}
