import { afterEach, describe, expect, it } from 'vitest';
import { unmount } from 'svelte';
import { boot } from '../src/boot';
import App from '../src/roots/App.svelte';
import Ball from '../src/roots/Ball.svelte';
import Panel from '../src/roots/Panel.svelte';
import { resetStore, store } from '../src/lib/store.svelte';
import { installFakeBridge, removeFakeBridge } from '../src/testing/fakeBridge';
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

describe('main window start', () => {
  // A tray entry or a notification opening the window right after the start
  // sends its target while the page still loads the state: it goes there.
  it('a goto sent while the state loads is where the page goes', async () => {
    const fb = installFakeBridge({ get_state: stateReply(), alive: [false] });
    let answer!: () => void;
    fb.replies.get_state = () => new Promise((r) => (answer = () => r(stateReply())));
    const target = document.createElement('div');
    document.body.append(target);
    const app = boot(target, App);
    await flush();
    fb.fire('goto', { view: 'alerts' });
    answer();
    await flush();
    expect(store.view).toBe('alerts');
    expect(document.querySelector('[data-testid="page-alerts"]')).not.toBeNull();
    unmount(app);
  });
});
