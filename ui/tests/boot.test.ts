import { afterEach, describe, expect, it } from 'vitest';
import { unmount } from 'svelte';
import { boot, bootWhenShown } from '../src/boot';
import App from '../src/roots/App.svelte';
import Ball from '../src/roots/Ball.svelte';
import Panel from '../src/roots/Panel.svelte';
import { resetStore, store } from '../src/lib/store.svelte';
import { fail, installFakeBridge, removeFakeBridge, type Reply } from '../src/testing/fakeBridge';
import { flush, stateReply } from './fixtures';

afterEach(() => {
  resetStore();
  removeFakeBridge();
  document.documentElement.className = '';
  document.body.innerHTML = '';
});

describe('boot', () => {
  // Each window's page brings its own root; the label marks the window's kind.
  it.each([
    ['main', App, 'root-app-frame', null],
    ['panel', Panel, 'root-panel', 'is-panel'],
    ['ball', Ball, 'root-ball', 'is-ball'],
    ['anything', App, 'root-app-frame', null],
  ])('label %s mounts its root', (label, root, testid, cls) => {
    installFakeBridge({ get_state: stateReply() }, label);
    const target = document.createElement('div');
    document.body.append(target);
    const app = boot(target, root);
    expect(target.querySelector(`[data-testid="${testid}"]`)).not.toBeNull();
    expect(document.documentElement.classList.contains('is-panel')).toBe(cls === 'is-panel');
    expect(document.documentElement.classList.contains('is-ball')).toBe(cls === 'is-ball');
    expect(document.documentElement.dataset.theme).toBe('mist');
    unmount(app);
  });
});

describe('bootWhenShown', () => {
  const frame = () => document.querySelector('[data-testid="root-app-frame"]');
  function start(shown: Reply) {
    const fb = installFakeBridge({ get_state: stateReply(), 'plugin:window|is_visible': shown, alive: [false] });
    const target = document.createElement('div');
    document.body.append(target);
    bootWhenShown(target, App);
    return fb;
  }

  // Hidden from the start, the page holds no view and asks the core for
  // nothing until the window is wanted; then it loads the state once and
  // says it is ready with the overview's figures drawn.
  it('builds the view and loads the state only when the window is asked to show', async () => {
    const fb = start(false);
    await flush();
    expect(frame()).toBeNull();
    expect(fb.callsOf('get_state')).toHaveLength(0);
    fb.showing();
    fb.showing();
    await flush();
    expect(frame()).not.toBeNull();
    expect(fb.callsOf('get_state')).toHaveLength(1);
    expect(fb.readyWith).toHaveLength(1);
    expect(fb.readyWith[0]).toContain('20%');
    expect(document.querySelector('[data-testid="page-overview"]')).not.toBeNull();
  });

  // Already shown (a start without --hidden), or no shell to ask: at once.
  it.each([
    ['shown', true as Reply],
    ['no answer', fail('no shell') as Reply],
  ])('mounts at once when the window is %s', async (_, shown) => {
    const fb = start(shown);
    await flush();
    expect(frame()).not.toBeNull();
    expect(fb.callsOf('get_state')).toHaveLength(1);
  });

  // A tray entry or a notification opens the window with a target: sent
  // before the view exists, or (its own call from the shell) while the
  // state loads, the page starts there.
  it.each([
    ['before the show', true],
    ['while the state loads', false],
  ])('a goto sent %s is where the page starts', async (_, first) => {
    const fb = start(false);
    let answer!: () => void;
    fb.replies.get_state = () => new Promise((r) => (answer = () => r(stateReply())));
    await flush();
    if (first) fb.fire('goto', { view: 'alerts' });
    fb.showing();
    await flush();
    if (!first) fb.fire('goto', { view: 'alerts' });
    answer();
    await flush();
    expect(store.view).toBe('alerts');
    expect(fb.callsOf('get_state')).toHaveLength(1);
    expect(document.querySelector('[data-testid="page-alerts"]')).not.toBeNull();
  });
});
