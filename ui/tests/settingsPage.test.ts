import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import SettingsPage from '../src/pages/settings/Settings.svelte';
import { toggleMenubar } from '../src/pages/settings/options';
import { resetStore, store } from '../src/lib/store.svelte';
import { themeStore } from '../src/lib/theme.svelte';
import { fail, installFakeBridge, removeFakeBridge, type FakeBridge } from '../src/testing/fakeBridge';
import { flush, settings, snap } from './fixtures';

let fb: FakeBridge;
const BALL_ROWS = ['row-ball-edge', 'row-ball-size', 'row-ball-opacity', 'row-ball-fullscreen'];

beforeEach(() => {
  vi.useFakeTimers();
  resetStore();
  store.snap = snap();
  store.settings = settings();
  store.view = 'settings';
  fb = installFakeBridge({ save_settings: (a) => a.settings, set_autostart: (a) => a.enabled });
});
afterEach(() => {
  cleanup();
  resetStore();
  removeFakeBridge();
  vi.useRealTimers();
  localStorage.clear();
});

const lastSaved = async () => {
  await vi.advanceTimersByTimeAsync(500);
  return fb.callsOf('save_settings').at(-1)?.settings;
};

describe('settings page', () => {
  it('turning the ball off hides its four rows and keeps their values', async () => {
    store.settings!.ballSize = 1.25;
    render(SettingsPage);
    for (const id of BALL_ROWS) expect(screen.queryByTestId(id)).not.toBeNull();
    expect(screen.getByTestId('row-ball-size').textContent).toContain('125%');
    await fireEvent.click(screen.getByTestId('sw-ball'));
    for (const id of BALL_ROWS) expect(screen.queryByTestId(id)).toBeNull();
    expect(await lastSaved()).toMatchObject({ ball: false, ballSize: 1.25, ballEdgeHide: true });
    await fireEvent.click(screen.getByTestId('sw-ball'));
    expect(screen.getByTestId('row-ball-size').textContent).toContain('125%');
  });

  it.each([
    [[], 'net', ['net']],
    [['net'], 'cpu', ['cpu', 'net']],
    [['disk', 'cpu'], 'gpu', ['cpu', 'gpu', 'disk']],
    [['cpu', 'mem'], 'cpu', ['mem']],
    [['x', 'mem'], 'cpu', ['cpu', 'mem']],
  ])('menu-bar items %j toggling %s → %j', (list, id, want) => {
    expect(toggleMenubar(list, id)).toEqual(want);
  });

  it('menu-bar clicks store the fixed order whatever the click order', async () => {
    render(SettingsPage);
    await fireEvent.click(document.querySelector('[data-testid="seg-menubar"] [data-id="net"]')!);
    await fireEvent.click(document.querySelector('[data-testid="seg-menubar"] [data-id="cpu"]')!);
    expect((await lastSaved()).menubar).toEqual(['cpu', 'net']);
  });

  it('a failing set_autostart keeps the switch and shows the error', async () => {
    fb.replies.set_autostart = fail('写不进 autostart 文件夹');
    render(SettingsPage);
    const sw = screen.getByTestId('sw-autostart') as HTMLInputElement;
    await fireEvent.click(sw);
    await flush();
    expect(store.autostart).toBe(false);
    expect(sw.checked).toBe(false);
    expect(store.toasts.map((t) => [t.text, t.kind])).toEqual([['没设成：写不进 autostart 文件夹', 'err']]);
    fb.replies.set_autostart = (a) => a.enabled;
    await fireEvent.click(sw);
    await flush();
    expect(fb.callsOf('set_autostart').at(-1)).toEqual({ enabled: true });
    expect(sw.checked).toBe(true);
  });

  it('intervals, tray mode and theme', async () => {
    render(SettingsPage);
    await fireEvent.click(screen.getByText('5 秒', { selector: '[data-testid="seg-interval"] button' }));
    await fireEvent.click(screen.getByText('只内存'));
    await fireEvent.click(screen.getByTestId('theme-graphite'));
    expect(themeStore.id).toBe('graphite');
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(await lastSaved()).toMatchObject({ intervalMs: 5000, trayMode: 'mem' });
  });

  it('about shows the self usage and the settings file of this platform', () => {
    render(SettingsPage);
    expect(screen.getByTestId('self-usage').textContent).toBe('CPU 0.5% · 内存 40.0 MB · 采一次 3 毫秒');
    expect(screen.getByTestId('settings-path').textContent).toBe('~/.local/share/com.velmora.monitor/settings.json');
    cleanup();
    store.snap = null;
    render(SettingsPage);
    expect(screen.queryByTestId('about')).toBeNull();
  });
});
