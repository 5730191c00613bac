import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import Alerts from '../src/pages/alerts/Alerts.svelte';
import { coerceNumber, matchHint } from '../src/pages/alerts/rules';
import { resetStore, store } from '../src/lib/store.svelte';
import { fail, installFakeBridge, removeFakeBridge, type FakeBridge } from '../src/testing/fakeBridge';
import { alert, flush, proc, settings, snap } from './fixtures';

let fb: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  resetStore();
  store.snap = snap({
    procs: [
      proc({ pid: 10, name: 'code', app: 'Code' }),
      proc({ pid: 11, name: 'code-helper', app: 'Code' }),
      proc({ pid: 12, name: 'chrome', app: 'Chrome', tags: ['调试端口 9222'] }),
    ],
  });
  store.settings = settings();
  store.view = 'alerts';
  fb = installFakeBridge({
    save_settings: (a) => a.settings,
    pause_alerts: (a) => (a.minutes ? new Date(2026, 0, 5, 14, 7).getTime() : 0),
    reset_rules: () => ({ ...settings(), rules: settings().rules.slice(0, 2) }),
    clear_alerts: null,
    test_notify: null,
  });
  vi.setSystemTime(new Date(2026, 0, 5, 13, 7));
});
afterEach(() => {
  cleanup();
  resetStore();
  removeFakeBridge();
  vi.useRealTimers();
});

const saved = async () => {
  await vi.advanceTimersByTimeAsync(500);
  return fb.callsOf('save_settings').at(-1)?.settings;
};

describe('rule number fields', () => {
  it.each([
    ['', 30, { min: 0, whole: true }, 30],
    ['  ', 30, { min: 0, whole: true }, 30],
    ['abc', 30, { min: 0, whole: true }, 30],
    ['12.6', 30, { min: 0, whole: true }, 13],
    ['-5', 30, { min: 1, whole: true }, 1],
    ['0.25', 4, { min: 0.5, max: 64 }, 0.5],
    ['1.234', 4, { min: 0.5, max: 64 }, 1.23],
    ['500', 60, { min: 10, max: 120, whole: true }, 120],
  ])('%j (previous %s) → %s', (raw, prev, rule, want) => {
    expect(coerceNumber(raw, prev, rule)).toBe(want);
  });

  it('an edited field is coerced in place and saved as a whole number', async () => {
    render(Alerts);
    const field = document.querySelector('[data-kind="sysCpu"] [data-field="durationSecs"]') as HTMLInputElement;
    await fireEvent.change(field, { target: { value: '12.4' } });
    expect(field.value).toBe('12');
    expect((await saved()).rules[0].durationSecs).toBe(12);
    await fireEvent.change(field, { target: { value: '' } });
    expect(field.value).toBe('12');
    const cool = document.querySelector('[data-kind="sysCpu"] [data-field="cooldownMins"]') as HTMLInputElement;
    await fireEvent.change(cool, { target: { value: '0' } });
    expect((await saved()).rules[0].cooldownMins).toBe(1);
  });

  it('level kinds use a choice; appHang has no duration field', () => {
    store.settings!.rules.push({
      id: 'appHang',
      kind: 'appHang',
      enabled: true,
      threshold: 5,
      durationSecs: 0,
      cooldownMins: 30,
      windowMins: 60,
    });
    render(Alerts);
    expect(document.querySelector('[data-kind="memPressure"] select')).not.toBeNull();
    expect(document.querySelector('[data-kind="appHang"]')!.textContent).toContain('卡到就报');
    expect(document.querySelector('[data-kind="appHang"] [data-field="durationSecs"]')).toBeNull();
    // This desktop cannot tell a hung app: the rule says so beside its switch, and keeps its setting.
    expect(screen.getAllByTestId('rule-never').map((e) => e.closest('[data-kind]')!.getAttribute('data-kind'))).toEqual(
      ['appHang'],
    );
    expect(screen.getByTestId('rule-never').textContent).toBe('这台电脑读不到应用有没有响应，这条不会报');
    expect(store.settings!.rules.at(-1)!.enabled).toBe(true);
  });
});

describe('automatic actions', () => {
  it('a blank target cannot be switched on', async () => {
    store.settings!.autoRules[0].target = '  ';
    render(Alerts);
    await fireEvent.click(screen.getByTestId('auto-switch'));
    expect(store.settings!.autoRules[0].enabled).toBe(false);
    expect(store.toasts.map((t) => [t.text, t.kind])).toEqual([['先写上管谁', 'err']]);
    expect((screen.getByTestId('auto-switch') as HTMLInputElement).checked).toBe(false);
  });

  it('a metric change resets the threshold; age hides the duration', async () => {
    store.settings!.autoRules[0] = { ...store.settings!.autoRules[0], metric: 'cpu', threshold: 350 };
    render(Alerts);
    const metric = screen.getByTestId('auto-metric') as HTMLSelectElement;
    await fireEvent.change(metric, { target: { value: 'mem' } });
    expect(store.settings!.autoRules[0].threshold).toBe(4);
    expect(screen.queryByTestId('auto-mins')).not.toBeNull();
    await fireEvent.change(metric, { target: { value: 'age' } });
    expect(store.settings!.autoRules[0].threshold).toBe(3);
    expect(screen.queryByTestId('auto-mins')).toBeNull();
    expect((await saved()).autoRules[0]).toMatchObject({ metric: 'age', threshold: 3 });
  });

  it('a pause after a blank in the target does not lose the blank to the stored copy', async () => {
    // the core trims targets, as it stores them
    fb.replies.save_settings = (a) => ({
      ...a.settings,
      autoRules: a.settings.autoRules.map((r: { target: string }) => ({ ...r, target: r.target.trim() })),
    });
    render(Alerts);
    const target = screen.getByTestId('auto-target') as HTMLInputElement;
    await fireEvent.input(target, { target: { value: 'Google ' } });
    await vi.advanceTimersByTimeAsync(500);
    await tick();
    expect(target.value).toBe('Google ');
    await fireEvent.input(target, { target: { value: 'Google Chrome' } });
    expect(screen.getByTestId('auto-hint').textContent).toBe('现在没有对得上的');
    await fireEvent.change(target);
    expect((await saved()).autoRules[0].target).toBe('Google Chrome');
    expect(store.settings!.autoRules[0].target).toBe('Google Chrome');
  });

  it('adds a new rule off with defaults, and removes one', async () => {
    store.settings!.autoRules = [];
    render(Alerts);
    expect(document.body.textContent).toContain('还没有。');
    await fireEvent.click(screen.getByTestId('add-auto'));
    expect(store.settings!.autoRules[0]).toMatchObject({
      enabled: false,
      target: '',
      metric: 'cpu',
      threshold: 200,
      mins: 5,
      action: 'notify',
    });
    expect(store.settings!.autoRules[0].id).toMatch(/^r\d+$/);
    await fireEvent.click(screen.getByTitle('删掉这条'));
    expect(store.settings!.autoRules).toEqual([]);
  });

  it.each([
    ['', '写应用名就整个应用合起来算'],
    ['Code', '整个应用 2 个进程'],
    ['chrome', '对得上 1 个进程'],
    ['调试端口', '对得上 1 个进程'],
    ['系统', '现在没有对得上的'],
    ['nothing', '现在没有对得上的'],
  ])('target %j → %s', (t, hint) => {
    expect(matchHint(t, store.snap)).toBe(hint);
  });
});

describe('ignore list', () => {
  it('adds trimmed new names once, clears the field, removes with ✕', async () => {
    render(Alerts);
    const input = screen.getByTestId('ignore-input') as HTMLInputElement;
    await fireEvent.input(input, { target: { value: ' kernel_task ' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(store.settings!.ignore).toEqual(['kernel_task', 'WindowServer']);
    expect(input.value).toBe('');
    await fireEvent.input(input, { target: { value: 'Dock' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(store.settings!.ignore).toEqual(['kernel_task', 'WindowServer', 'Dock']);
    await fireEvent.click(screen.getAllByTitle('不再忽略')[0]);
    expect((await saved()).ignore).toEqual(['WindowServer', 'Dock']);
  });
});

describe('alert record and header', () => {
  it('ten alerts of one rule and pid within two hours are one row', async () => {
    const base = new Date(2026, 0, 5, 12, 0).getTime();
    store.alerts = Array.from({ length: 10 }, (_, i) => alert({ ts: base - i * 60_000 }));
    render(Alerts);
    expect(screen.getAllByTestId('alert-row')).toHaveLength(1);
    expect(screen.getByTestId('alert-count').textContent).toBe('10 条 · 同类合成 1 行');
    const btn = screen.getByTestId('alert-count-btn');
    expect(btn.textContent).toBe('报了 10 次 · 最早 11:51 ▾');
    await fireEvent.click(btn);
    expect(document.querySelectorAll('.each li')).toHaveLength(10);
    expect(store.detailPid).toBeNull();
  });

  it('a row with a pid opens the detail; clearing empties the list', async () => {
    store.alerts = [alert({ ts: Date.now(), ruleId: 'auto', title: '已暂停 X' })];
    render(Alerts);
    expect(screen.getByTestId('alert-count').textContent).toBe('1 条');
    expect(screen.getByTestId('alert-row').textContent).toContain('自动处理');
    await fireEvent.click(screen.getByTestId('alert-row').querySelector('.amain')!);
    expect(store.detailPid).toBe(42);
    await fireEvent.click(screen.getByTestId('clear-alerts'));
    await flush();
    expect(store.alerts).toEqual([]);
    expect(document.body.textContent).toContain('还没有预警。');
  });

  it('pausing shows the tag with the end time and the button turns to 恢复', async () => {
    render(Alerts);
    expect(screen.getByTestId('rule-count').textContent).toBe('开着 4 / 6 条规则');
    await fireEvent.click(screen.getByTestId('pause-btn'));
    await flush();
    expect(fb.callsOf('pause_alerts')).toEqual([{ minutes: 60 }]);
    expect(screen.getByTestId('pause-tag').textContent).toBe('暂停到 14:07');
    expect(screen.getByTestId('pause-btn').textContent).toBe('恢复');
  });

  it('reset adopts the reply with a toast; a failing reset changes nothing', async () => {
    render(Alerts);
    await fireEvent.click(screen.getByTestId('reset-rules'));
    await flush();
    expect(store.settings!.rules).toHaveLength(2);
    expect(store.toasts.map((t) => t.text)).toEqual(['规则已恢复默认']);
    fb.replies.reset_rules = fail('x');
    store.settings = settings();
    await fireEvent.click(screen.getByTestId('reset-rules'));
    await flush();
    await tick();
    expect(store.settings!.rules).toHaveLength(6);
  });

  it('repeated entries in stored data still render: two rules of a kind, a name listed twice, twin alerts', async () => {
    const st = settings();
    st.rules.push({ ...st.rules[0], threshold: 70 });
    st.ignore.push('kernel_task');
    store.settings = st;
    const twin = alert({ ts: Date.now(), ruleId: 'auto', title: '已自动暂停：X', pid: null });
    store.alerts = [twin, { ...twin }];
    render(Alerts);
    await tick();
    expect(screen.getAllByTestId('rule-row').filter((r) => r.dataset.kind === 'sysCpu')).toHaveLength(2);
    expect(screen.getAllByTestId('ignore-chip')).toHaveLength(3);
    expect(screen.getAllByTestId('alert-row')).toHaveLength(2);
  });
});
