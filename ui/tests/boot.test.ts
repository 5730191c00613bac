import { afterEach, describe, expect, it } from 'vitest';
import { unmount } from 'svelte';
import { boot } from '../src/boot';
import { resetStore } from '../src/lib/store.svelte';
import { installFakeBridge, removeFakeBridge } from '../src/testing/fakeBridge';
import { stateReply } from './fixtures';

afterEach(() => {
  resetStore();
  removeFakeBridge();
  document.documentElement.className = '';
  document.body.innerHTML = '';
});

describe('boot', () => {
  it.each([
    ['main', 'root-app-frame', null],
    ['panel', 'root-panel', 'is-panel'],
    ['ball', 'root-ball', 'is-ball'],
    ['anything', 'root-app-frame', null],
  ])('label %s mounts %s', (label, testid, cls) => {
    installFakeBridge({ get_state: stateReply() }, label);
    const target = document.createElement('div');
    document.body.append(target);
    const app = boot(target);
    expect(target.querySelector(`[data-testid="${testid}"]`)).not.toBeNull();
    expect(document.documentElement.classList.contains('is-panel')).toBe(cls === 'is-panel');
    expect(document.documentElement.classList.contains('is-ball')).toBe(cls === 'is-ball');
    expect(document.documentElement.dataset.theme).toBe('mist');
    unmount(app);
  });
});
