// Start of a window's page: each window loads a page of its own (main, panel,
// ball) that brings only its root; the label still marks the window's kind.
import { mount, type Component } from 'svelte';
import { appWindow, invoke, listen, windowLabel, type Unlisten } from './lib/bridge';
import { isMac } from './lib/keys';
import { loadState } from './lib/feed';
import { handleGoto } from './lib/nav';
import { startTheme } from './lib/theme.svelte';
import type { GotoTarget } from './lib/types';

export function boot(target: HTMLElement, root: Component) {
  const label = windowLabel();
  const html = document.documentElement;
  if (label === 'panel') html.classList.add('is-panel');
  if (label === 'ball') html.classList.add('is-ball');
  html.classList.add(isMac ? 'is-mac' : 'is-linux');
  startTheme();
  return mount(root, { target });
}

/**
 * `boot` once the window is first wanted. The main window starts hidden at
 * login and may stay so for hours: until then its page only holds its loaded
 * script and styles, not a view, the core's whole state and its history.
 * The shell holds a window asked to show until its page says it is ready,
 * so the first frame still shows the page with its figures. A target sent
 * before that ("goto") is where the page starts.
 */
export function bootWhenShown(target: HTMLElement, root: Component) {
  let started = false;
  const offs: Unlisten[] = [];
  const start = () => {
    if (started) return;
    started = true;
    for (const off of offs.splice(0)) off();
    // The core answers while the view is built; the root's first load
    // takes this one on its way.
    void loadState().catch(() => {});
    boot(target, root);
  };
  offs.push(appWindow().onShowing(start));
  offs.push(
    listen<GotoTarget>('goto', (t) => {
      start();
      void handleGoto(t);
    }),
  );
  // Shown already (a start without --hidden), or asked before this page
  // listened: the shell's answer says so. Without an answer, start.
  invoke<boolean>('plugin:window|is_visible').then((shown) => shown && start(), start);
}
