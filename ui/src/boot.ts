// Start of a window's page: the label picks the root component.
import { mount, type Component } from 'svelte';
import { windowLabel } from './lib/bridge';
import { isMac } from './lib/keys';
import { startTheme } from './lib/theme.svelte';
import App from './roots/App.svelte';
import Panel from './roots/Panel.svelte';
import Ball from './roots/Ball.svelte';

export function rootFor(label: string): Component {
  return label === 'panel' ? Panel : label === 'ball' ? Ball : App;
}

export function boot(target: HTMLElement) {
  const label = windowLabel();
  const root = document.documentElement;
  if (label === 'panel') root.classList.add('is-panel');
  if (label === 'ball') root.classList.add('is-ball');
  root.classList.add(isMac ? 'is-mac' : 'is-linux');
  startTheme();
  return mount(rootFor(label), { target });
}
