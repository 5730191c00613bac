import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import App from '../src/roots/App.svelte';
import { resetStore, store } from '../src/lib/store.svelte';
import { installFakeBridge, removeFakeBridge } from '../src/testing/fakeBridge';
import { flush, macWordsIn, proc, snap, stateReply } from './fixtures';

beforeEach(() => {
  resetStore();
  installFakeBridge({
    get_state: stateReply({
      snapshot: snap({ procs: [proc({ pid: 7, name: 'code', app: 'Code', bg: true })] }),
    }),
    lookup_port: [],
    app_icon: null,
    power_info: null,
    list_ports: [],
    startup_list: [],
    disk_info: null,
  });
});
afterEach(() => {
  cleanup();
  resetStore();
  removeFakeBridge();
});

describe('words on this desktop', () => {
  it('no page names a macOS-only thing', async () => {
    render(App);
    await flush();
    await tick();
    const ids = [...document.querySelectorAll('[data-testid^="nav-"]')].map((e) => e.getAttribute('data-testid')!);
    expect(ids).toHaveLength(12);
    for (const id of ids) {
      await fireEvent.click(screen.getByTestId(id));
      await flush();
      await tick();
      expect(document.querySelector('[data-testid^="page-"]'), id).toBeTruthy();
      expect(macWordsIn(), id).toEqual([]);
    }
    // The processes page in its modes, with a throttled process.
    store.view = 'procs';
    for (const mode of ['app', 'tree', 'list'] as const) {
      store.procMode = mode;
      await flush();
      await tick();
      expect(macWordsIn(), mode).toEqual([]);
    }
  }, 60_000);
});
