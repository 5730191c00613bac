import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import Power from '../src/pages/power/Power.svelte';
import { batteryState, energyRows, fmtEnergy, fmtWatts, healthWord, type PowerInfo } from '../src/pages/power/power';
import { resetStore, store } from '../src/lib/store.svelte';
import { fail, installFakeBridge, removeFakeBridge, type FakeBridge } from '../src/testing/fakeBridge';
import { flush, proc, snap } from './fixtures';

const battery = (o: Partial<PowerInfo> = {}): PowerInfo => ({
  pct: 80,
  charging: false,
  plugged: false,
  full: false,
  minutes: 200,
  adapterInW: 0,
  adapterW: 0,
  batteryW: -7.25,
  systemW: 9.44,
  health: 86,
  maxMah: 4300,
  nowMah: 3440,
  designMah: 5000,
  cycles: 120,
  designCycles: 1000,
  voltageMv: 12345,
  amperageMa: -600,
  tempC: 31.26,
  ...o,
});

const procs = [
  proc({ pid: 1, name: 'firefox', app: 'Firefox', power: 1.5, energy: 9000, exe: '/usr/lib/firefox/firefox' }),
  proc({ pid: 2, name: 'Web Content', app: 'Firefox', power: 0.8, energy: 5000 }),
  proc({ pid: 3, name: 'idle', app: 'idle', power: 0.01, energy: 40 }),
  proc({ pid: 4, name: 'tiny', app: 'tiny', power: 0.01, energy: 20 }),
  proc({ pid: 5, name: 'none', app: 'none', power: 3, energy: 0 }),
];

let fb: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  resetStore();
  store.snap = snap({ procs, thermal: 0 });
  store.view = 'power';
});
afterEach(() => {
  cleanup();
  resetStore();
  removeFakeBridge();
  vi.useRealTimers();
});

describe('power words', () => {
  it.each([
    [{ charging: true, plugged: true, minutes: 75 }, '在充电，还要 1 时 15 分 充满'],
    [{ charging: true, plugged: true, minutes: 60 }, '在充电，还要 1 时 0 分 充满'],
    [{ charging: true, plugged: true, minutes: 0 }, '在充电'],
    [{ plugged: true, pct: 99 }, '接着电源，已充满'],
    [{ plugged: true, full: true, pct: 95 }, '接着电源，已充满'],
    [{ plugged: true, pct: 80 }, '接着电源，没在充（系统在保护电池）'],
    [{ minutes: 45 }, '用电池，还能用 45 分'],
    [{ minutes: null }, '用电池，正在估还能用多久'],
  ])('battery state %j', (o, want) => expect(batteryState(battery(o as Partial<PowerInfo>))).toBe(want));

  it('health words and units', () => {
    expect([95, 85, 75, 60].map(healthWord)).toEqual(['很好', '正常', '有点老了，续航会变短', '老化明显，考虑换电池']);
    expect([0.04, 0.05, 9.94, 12.6].map(fmtWatts)).toEqual(['', '0.1 W', '9.9 W', '13 W']);
    expect([30, 36, 3599, 3600 * 2.34].map(fmtEnergy)).toEqual(['', '10 mWh', '1000 mWh', '2.3 Wh']);
  });

  it('energy rows: per process or summed per app, near-zero dropped, a 40 J process kept', () => {
    expect(energyRows(procs, 'proc', 'power').map((r) => r.pid)).toEqual([1, 2, 3]);
    const apps = energyRows(procs, 'app', 'power');
    expect(apps.map((r) => [r.name, r.sub, Number(r.power.toFixed(2)), r.energy])).toEqual([
      ['Firefox', '2 个进程', 2.3, 14000],
      ['idle', '', 0.01, 40],
    ]);
    const byEnergy = energyRows(
      [
        proc({ pid: 7, power: 0.5, energy: 100 }),
        proc({ pid: 8, power: 0.5, energy: 900 }),
        proc({ pid: 9, power: 0.1, energy: 5000 }),
      ],
      'proc',
      'power',
    );
    expect(byEnergy.map((r) => r.pid)).toEqual([8, 7, 9]);
  });
});

describe('power page', () => {
  it('without a battery: the header says so and only the temperature card shows', async () => {
    fb = installFakeBridge({ power_info: null, app_icon: null });
    render(Power);
    await flush();
    expect(screen.getByTestId('power-head').textContent!.trim()).toBe('这台电脑没有电池');
    expect(screen.getByTestId('card-thermal').textContent).toContain('没在降速');
    expect(screen.queryByTestId('card-battery')).toBeNull();
    expect(screen.queryByTestId('card-draw')).toBeNull();
    expect(screen.queryByTestId('card-health')).toBeNull();
    expect(screen.getAllByTestId('energy-row')).toHaveLength(2);
    const idle = screen.getAllByTestId('energy-row')[1];
    expect(idle.querySelector('[data-testid="energy-power"]')!.textContent).toBe('');
  });

  it('with a battery: header, cards and health; a failing poll keeps the last reading', async () => {
    store.snap = snap({ procs, thermal: 2 });
    fb = installFakeBridge({ power_info: battery(), app_icon: null });
    render(Power);
    await flush();
    expect(screen.getByTestId('power-head').textContent!.trim()).toBe('整机 9.4 W · 电量 80%');
    expect(screen.getByTestId('card-draw').textContent).toContain('电池在放电 7.3 W');
    expect(screen.getByTestId('card-thermal').textContent).toContain('电池 31.3 °C · CPU 在自动降速');
    expect(screen.getByTestId('card-health').textContent).toContain('12.35 V · -600 mA');
    fb.replies.power_info = fail('gone');
    await vi.advanceTimersByTimeAsync(2000);
    expect(fb.callsOf('power_info')).toHaveLength(2);
    expect(screen.getByTestId('power-head').textContent!.trim()).toBe('整机 9.4 W · 电量 80%');
  });

  it('plugged in shows what the adapter gives; rows open the detail or the app', async () => {
    fb = installFakeBridge({ power_info: battery({ plugged: true, adapterInW: 30.4, adapterW: 65 }), app_icon: null });
    render(Power);
    await flush();
    expect(screen.getByTestId('card-draw').textContent).toContain('电源给了 30 W（适配器 65 W）');
    await fireEvent.click(screen.getAllByTestId('energy-row')[0]);
    expect([store.view, store.procQuery, store.procMode]).toEqual(['procs', 'Firefox', 'app']);
    await fireEvent.click(screen.getByTestId('mode-proc'));
    await fireEvent.click(screen.getAllByTestId('energy-row')[0]);
    expect(store.detailPid).toBe(1);
  });

  it('without per-process power (no process has any) it says so instead of an empty table; the poll stops with the page', async () => {
    store.snap = snap({ procs: [proc({ pid: 1, power: 0, energy: 0 }), proc({ pid: 2, power: 0, energy: 0 })] });
    fb = installFakeBridge({ power_info: null });
    const r = render(Power);
    await flush();
    expect(screen.getByTestId('energy-empty').textContent).toBe('这台电脑读不到每个进程的耗电');
    expect(screen.queryByTestId('chip-total')).toBeNull();
    r.unmount();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fb.callsOf('power_info')).toHaveLength(1);
  });

  it('no polling while the window is hidden; it resumes when shown', async () => {
    store.snap = snap({ procs: [] });
    fb = installFakeBridge({ power_info: null });
    let hidden = true;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    try {
      render(Power);
      await flush();
      await vi.advanceTimersByTimeAsync(6000);
      expect(fb.callsOf('power_info')).toHaveLength(0);
      hidden = false;
      document.dispatchEvent(new Event('visibilitychange'));
      await flush();
      expect(fb.callsOf('power_info')).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(2000);
      expect(fb.callsOf('power_info')).toHaveLength(2);
    } finally {
      // Back to the prototype's getter.
      delete (document as unknown as Record<string, unknown>).hidden;
    }
  });
});
