// Start of a window's page: each window loads a page of its own (main, panel,
// ball) that brings only its root; the label still marks the window's kind.
import { mount, type Component } from 'svelte';
import { windowLabel } from './lib/bridge';
import { isMac } from './lib/keys';
import { startTheme } from './lib/theme.svelte';

export function boot(target: HTMLElement, root: Component) {
  const label = windowLabel();
  const html = document.documentElement;
  if (label === 'panel') html.classList.add('is-panel');
  if (label === 'ball') html.classList.add('is-ball');
  html.classList.add(isMac ? 'is-mac' : 'is-linux');
  startTheme();
  return mount(root, { target });
}
