import { afterEach, describe, expect, it } from 'vitest';
import { api } from '../src/lib/api';
import { installFakeBridge, removeFakeBridge } from '../src/testing/fakeBridge';

afterEach(removeFakeBridge);

// method, arguments given, command expected, arguments expected on the wire
const CASES: [keyof typeof api, unknown[], string, Record<string, unknown>][] = [
  ['getState', [], 'get_state', {}],
  ['getState', ['panel'], 'get_state', { view: 'panel' }],
  ['setFeed', ['overview'], 'set_feed', { view: 'overview' }],
  ['saveSettings', [{ a: 1 }], 'save_settings', { settings: { a: 1 } }],
  ['resetRules', [], 'reset_rules', {}],
  ['setAutostart', [true], 'set_autostart', { enabled: true }],
  ['pauseAlerts', [60], 'pause_alerts', { minutes: 60 }],
  ['clearAlerts', [], 'clear_alerts', {}],
  ['testNotify', [], 'test_notify', {}],
  ['procDetail', [42], 'proc_detail', { pid: 42 }],
  ['lookupPort', [80], 'lookup_port', { port: 80 }],
  ['listPorts', [], 'list_ports', {}],
  ['portDetail', ['TCP', 443], 'port_detail', { proto: 'TCP', port: 443 }],
  ['killProcs', [[1, 2], true, false], 'kill_procs', { pids: [1, 2], force: true, tree: false }],
  ['killAdmin', [[3], false], 'kill_admin', { pids: [3], force: false }],
  ['alive', [[4]], 'alive', { pids: [4] }],
  ['reveal', ['/x'], 'reveal', { path: '/x' }],
  ['dismissSuggestion', ['idleBig:1:2'], 'dismiss_suggestion', { id: 'idleBig:1:2' }],
  ['appIcon', ['/A.app'], 'app_icon', { path: '/A.app' }],
  ['openMain', [], 'open_main', { target: null }],
  ['openMain', [{ view: 'alerts' }], 'open_main', { target: { view: 'alerts' } }],
  ['hidePanel', [], 'hide_panel', {}],
  ['junkCached', [], 'junk_cached', {}],
  ['junkScan', [], 'junk_scan', {}],
  ['junkClean', [['a'], 'trash'], 'junk_clean', { ids: ['a'], mode: 'trash' }],
  ['startupList', [], 'startup_list', {}],
  ['startupToggle', ['x', true, false], 'startup_toggle', { id: 'x', enable: true, admin: false }],
  ['openLoginItems', [], 'open_login_items', {}],
  ['replayMarks', [], 'replay_marks', {}],
  ['replayRange', [1, 2], 'replay_range', { from: 1, to: 2 }],
  ['netList', [], 'net_list', {}],
  ['netConns', [9], 'net_conns', { pid: 9 }],
  ['procPause', [[5], true, false], 'proc_pause', { pids: [5], tree: true, pause: false }],
  ['procThrottle', [[5], true, true], 'proc_throttle', { pids: [5], tree: true, on: true }],
  ['powerInfo', [], 'power_info', {}],
  ['diskInfo', [], 'disk_info', {}],
  ['diskCached', ['/'], 'disk_cached', { path: '/' }],
  ['diskScan', ['/'], 'disk_scan', { path: '/' }],
  ['diskTrash', ['/t'], 'disk_trash', { path: '/t' }],
  ['weeklyReport', [1], 'weekly_report', { back: 1 }],
  ['appBreakdown', ['Chrome'], 'app_breakdown', { name: 'Chrome' }],
  ['ballState', [], 'ball_state', {}],
  ['ballAccel', [], 'ball_accel', {}],
  ['ballMenu', [], 'ball_menu', {}],
  ['ballSettle', [], 'ball_settle', {}],
  ['ballHold', [1500], 'ball_hold', { ms: 1500 }],
];

describe('api', () => {
  it('has one wrapper per core command', () => {
    expect(new Set(CASES.map((c) => c[2])).size).toBe(44);
    expect(Object.keys(api)).toHaveLength(44);
  });

  it.each(CASES)('%s → %s', async (method, args, cmd, wire) => {
    const fb = installFakeBridge({ [cmd]: 'reply' });
    await expect((api[method] as (...a: unknown[]) => Promise<unknown>)(...args)).resolves.toBe('reply');
    expect(fb.calls).toEqual([{ cmd, args: wire }]);
  });

  it.each([
    ['pauseAlerts', [1.5], { minutes: 2 }],
    ['ballHold', [-10], { ms: 0 }],
    ['lookupPort', [NaN], { port: 0 }],
  ] as const)('%s sends whole non-negative numbers', async (method, args, wire) => {
    const fb = installFakeBridge({ pause_alerts: 0, ball_hold: null, lookup_port: [] });
    await (api[method] as (...a: unknown[]) => Promise<unknown>)(...args);
    expect(fb.calls[0].args).toEqual(wire);
  });

  it('passes the core error text unchanged', async () => {
    installFakeBridge({ reveal: () => Promise.reject('文件不在了') });
    await expect(api.reveal('/nope')).rejects.toBe('文件不在了');
  });
});
