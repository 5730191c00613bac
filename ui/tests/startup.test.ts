import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import Startup from '../src/pages/startup/Startup.svelte';
import {
  disableRequest,
  filterItems,
  isNew,
  placeText,
  signText,
  summary,
  whenText,
  type StartupItem,
} from '../src/pages/startup/startup';
import { answerDialog, resetStore, store } from '../src/lib/store.svelte';
import { resetIconCache } from '../src/lib/appIcon.svelte';
import { fail, installFakeBridge, removeFakeBridge, type FakeBridge } from '../src/testing/fakeBridge';
import { flush } from './fixtures';

const DAY = 86_400_000;
const NOW = 1_700_000_000_000;

const item = (o: Partial<StartupItem> & { id: string }): StartupItem => ({
  label: 'x',
  scope: 'user',
  program: '/usr/bin/x',
  args: [],
  owner: 'x',
  appPath: '',
  signer: '',
  runAtLoad: true,
  keepAlive: false,
  disabled: false,
  pid: null,
  mem: 0,
  firstSeen: 0,
  mtime: NOW - 10 * DAY,
  missing: false,
  ...o,
});

const mine = item({
  id: '/home/a/.config/autostart/mine.desktop',
  label: 'mine',
  owner: 'Mine',
  firstSeen: NOW - 3 * DAY,
  pid: 42,
  mem: 5e7,
});
const ssh = item({
  id: '/usr/lib/systemd/system/ssh.service',
  label: 'ssh.service',
  scope: 'daemon',
  owner: 'openssh-server',
  signer: 'openssh-server',
  keepAlive: true,
});
const off = item({
  id: '/etc/xdg/autostart/todesk.desktop',
  label: 'ToDesk',
  scope: 'agent',
  owner: 'todesk',
  disabled: true,
  firstSeen: NOW - 8 * DAY,
});

let fb: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
  resetStore();
});
afterEach(() => {
  cleanup();
  resetStore();
  removeFakeBridge();
  vi.useRealTimers();
});

describe('startup rules', () => {
  it('new marks, filters, summary and row texts', () => {
    expect([mine, off].map((x) => isNew(x, NOW))).toEqual([true, false]);
    expect(isNew(item({ id: 'z', firstSeen: 0 }), NOW)).toBe(false);
    expect(filterItems([mine, ssh, off], 'login').map((x) => x.label)).toEqual(['mine', 'ToDesk']);
    expect(filterItems([mine, ssh, off], 'boot').map((x) => x.label)).toEqual(['ssh.service']);
    expect(filterItems([mine, ssh, off], 'off').map((x) => x.label)).toEqual(['ToDesk']);
    expect(summary([mine, ssh, off], NOW)).toEqual({ text: '3 项，2 项开着，1 个在跑', fresh: 1 });
    expect([mine, ssh, off, item({ id: 'q', runAtLoad: false })].map(whenText)).toEqual([
      '我登录时',
      '开机时 · 一直开着',
      '谁登录都跑',
      '我登录时 · 按需',
    ]);
    expect([ssh, mine, item({ id: 'm', missing: true })].map(signText)).toEqual(['openssh-server', '没签名', '']);
    expect([mine, ssh, off].map(placeText)).toEqual([
      '只给我（~/.config/autostart）',
      '开机就跑，不用登录（/usr/lib/systemd/system）',
      '所有用户登录时（/etc/xdg/autostart）',
    ]);
  });

  it('the disable question', () => {
    const r = disableRequest({ ...ssh, pid: 9 });
    expect(r.title).toBe('停用「openssh-server」的启动项？');
    expect(r.body).toBe(
      'ssh.service\n停用以后开机时不再自动运行，现在在跑的也会被结束。随时能在这里打开回来，不删任何文件。',
    );
    expect(r.warn).toBe('这是开机就跑的系统级服务，要输管理员密码');
    expect(disableRequest(off).warn).toBe('远程控制软件停用后，别人就连不进这台电脑了');
    expect(disableRequest(mine).warn).toBeUndefined();
  });
});

describe('startup page', () => {
  it("shows an autostart entry's own icon first, else its program's", async () => {
    const printer = item({
      id: '/etc/xdg/autostart/print-applet.desktop',
      label: 'print-applet',
      scope: 'agent',
      program: '/usr/bin/python3',
      owner: 'system-config-printer/applet.py',
    });
    const bare = item({
      id: '/etc/xdg/autostart/bare.desktop',
      label: 'bare',
      scope: 'agent',
      program: '/usr/bin/tray',
    });
    const unit = { ...ssh, program: '/usr/sbin/sshd' };
    resetIconCache();
    const icons: Record<string, string> = {
      [printer.id]: 'data:image/png;base64,UFJJTlQ=',
      '/usr/bin/python3': 'data:image/png;base64,UFk=',
      '/usr/bin/tray': 'data:image/png;base64,VFJBWQ==',
      '/usr/sbin/sshd': 'data:image/png;base64,U1NI',
    };
    fb = installFakeBridge({
      startup_list: [printer, bare, unit],
      app_icon: (a: { path: string }) => icons[a.path] ?? null,
    });
    render(Startup);
    for (let i = 0; i < 4; i++) await flush();
    const src = (r: HTMLElement) => r.querySelector('img')?.getAttribute('src') ?? null;
    const rows = screen.getAllByTestId('startup-row');
    expect(rows.map(src)).toEqual([
      'data:image/png;base64,UFJJTlQ=', // its Icon=, not python's
      'data:image/png;base64,VFJBWQ==', // no icon of its own: the program's
      'data:image/png;base64,U1NI',
    ]);
    expect(fb.callsOf('app_icon').map((a) => a.path)).not.toContain(unit.id);
  });

  it('lists the items with their marks and opens the details', async () => {
    fb = installFakeBridge({ startup_list: [mine, ssh, off] });
    render(Startup);
    expect(screen.getByText('正在读……')).toBeTruthy();
    await flush();
    expect(screen.getByTestId('startup-head').textContent).toBe('3 项，2 项开着，1 个在跑，1 个这周新加的');
    const rows = screen.getAllByTestId('startup-row');
    expect(rows).toHaveLength(3);
    expect(rows[0].textContent).toContain('新');
    expect(rows[0].textContent).toContain('在跑 · 48 MB');
    expect(rows[2].classList.contains('off')).toBe(true);
    await fireEvent.click(screen.getByTestId('startup-filter-boot'));
    expect(screen.getAllByTestId('startup-row')).toHaveLength(1);
    await fireEvent.click(screen.getAllByTestId('startup-row')[0]);
    expect(screen.getByTestId('startup-detail').textContent).toContain('开机就跑，不用登录（/usr/lib/systemd/system）');
    await fireEvent.click(screen.getByTestId('startup-filter-off'));
    await fireEvent.click(screen.getByTestId('startup-filter-all'));
    fb.replies.startup_list = [];
    await fireEvent.click(screen.getByTestId('startup-reload'));
    await flush();
    expect(screen.getByTestId('startup-none').textContent).toBe('没有');
  });

  it('the login items button says so when nothing could open them', async () => {
    const why = '打不开登录项：没找到桌面的启动项设置，也没有文件管理器。登录项的文件夹在 /home/a/.config/autostart';
    fb = installFakeBridge({ startup_list: [], open_login_items: fail(why) });
    render(Startup);
    await flush();
    await fireEvent.click(screen.getByTestId('startup-login-items'));
    await flush();
    expect(fb.callsOf('open_login_items')).toHaveLength(1);
    expect(store.toasts.map((t) => t.text)).toEqual([why]);
    fb.replies.open_login_items = null;
    await fireEvent.click(screen.getByTestId('startup-login-items'));
    await flush();
    expect(store.toasts).toHaveLength(1);
  });

  it('a list error shows a toast and an empty list', async () => {
    fb = installFakeBridge({ startup_list: fail('没家目录') });
    render(Startup);
    await flush();
    expect(store.toasts.map((t) => t.text)).toEqual(['读不了启动项：没家目录']);
    expect(screen.getByTestId('startup-none')).toBeTruthy();
  });

  it('enabling asks nothing and reloads; disabling asks first', async () => {
    fb = installFakeBridge({ startup_list: [mine, off], startup_toggle: null });
    render(Startup);
    await flush();
    const switches = () => screen.getAllByTestId('startup-switch');
    await fireEvent.click(switches()[1]);
    await flush();
    expect(fb.callsOf('startup_toggle')).toEqual([{ id: off.id, enable: true, admin: false }]);
    expect(store.toasts.map((t) => t.text)).toEqual(['打开了「todesk」']);
    expect(fb.callsOf('startup_list')).toHaveLength(2);
    await fireEvent.click(switches()[0]);
    expect(store.dialog!.title).toBe('停用「Mine」的启动项？');
    answerDialog('');
    await flush();
    expect(fb.callsOf('startup_toggle')).toHaveLength(1);
  });

  it('need-admin asks for the password once; cancelling the prompt stays silent; a second need-admin is a toast', async () => {
    let answers = ['need-admin:Access denied', '取消了'];
    fb = installFakeBridge({
      startup_list: [mine, ssh],
      startup_toggle: () => fail(answers.shift() ?? 'need-admin:没停用成功'),
    });
    render(Startup);
    await flush();
    await fireEvent.click(screen.getAllByTestId('startup-switch')[0]);
    answerDialog('go');
    await flush();
    expect(store.dialog!.title).toBe('要管理员密码');
    expect(store.dialog!.body).toBe('「Mine」装在所有用户共用的位置，停用要输一次管理员密码。');
    answerDialog('go');
    await flush();
    expect(fb.callsOf('startup_toggle').map((a) => a.admin)).toEqual([false, true]);
    expect(store.toasts).toEqual([]);
    // A daemon goes with admin at once; a need-admin after that ends in a toast.
    await fireEvent.click(screen.getAllByTestId('startup-switch')[1]);
    answerDialog('go');
    await flush();
    expect(fb.callsOf('startup_toggle').map((a) => a.admin)).toEqual([false, true, true]);
    expect(store.dialog).toBeNull();
    expect(store.toasts.map((t) => t.text)).toEqual(['没成功：没停用成功']);
  });
});
