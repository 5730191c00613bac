import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import Network from '../src/pages/network/Network.svelte';
import {
  hostOf,
  keepOrder,
  netLines,
  netTotals,
  placeWord,
  rateCell,
  sinceClock,
  type NetLine,
  type NetList,
  type NetRow,
} from '../src/pages/network/network';
import { resetStore, store } from '../src/lib/store.svelte';
import { fail, installFakeBridge, removeFakeBridge, type FakeBridge } from '../src/testing/fakeBridge';
import { flush } from './fixtures';

const row = (o: Partial<NetRow> & { pid: number }): NetRow => ({
  name: `p${o.pid}`,
  app: `app${o.pid}`,
  exe: '',
  rxRate: 0,
  txRate: 0,
  rxToday: 0,
  txToday: 0,
  ...o,
});

const list = (): NetList => ({
  rows: [
    row({ pid: 10, name: 'firefox', app: 'Firefox', exe: '/usr/lib/firefox/firefox', rxRate: 5000, txRate: 100 }),
    row({ pid: 11, name: 'Web Content', app: 'Firefox', rxRate: 3000, txRate: 0, rxToday: 7 }),
    row({ pid: 20, name: 'curl', app: 'curl', rxRate: 1000, txRate: 9000, rxToday: 50, txToday: 60 }),
    row({ pid: 30, name: 'idle', app: 'idle' }),
    row({ pid: 40, name: 'helper', app: '', rxRate: 2048 }),
  ],
  apps: { Firefox: [100, 10], curl: [50, 60], Gone: [900, 900], '': [1, 1] },
  since: new Date(2026, 11, 13, 8, 5).getTime(),
});

describe('network figures', () => {
  it.each([
    ['127.0.0.1:8080', '本机'],
    ['localhost:631', '本机'],
    ['[::1]:443', '本机'],
    ['10.1.2.3:22', '局域网'],
    ['192.168.1.5:52100', '局域网'],
    ['172.16.0.1:80', '局域网'],
    ['172.31.255.1:80', '局域网'],
    ['172.32.0.1:80', '外网'],
    ['169.254.3.4:5353', '局域网'],
    ['[fe80::1%en0]:22', '局域网'],
    ['[fd12:3456::1]:443', '局域网'],
    ['[::ffff:192.168.0.9]:443', '局域网'],
    ['[::ffff:127.0.0.1]:80', '本机'],
    ['[::FFFF:8.8.8.8]:53', '外网'],
    ['203.0.113.20:443', '外网'],
    ['[2001:db8::1]:443', '外网'],
    ['*:8080', ''],
    ['', ''],
  ])('place of %s is %j', (addr, want) => expect(placeWord(addr)).toBe(want));

  it('keeping an order: known lines where they were, new ones after, gone ones out', () => {
    const line = (key: string) => ({ key }) as NetLine;
    const keys = (ls: NetLine[]) => ls.map((l) => l.key);
    expect(keys(keepOrder(['a', 'b', 'c'], [line('c'), line('d'), line('a')]))).toEqual(['a', 'c', 'd']);
    expect(keys(keepOrder([], [line('b'), line('a')]))).toEqual(['b', 'a']);
  });

  it('hosts lose port and brackets', () => {
    expect(['1.2.3.4:5', '[::1]:22', 'localhost', '[::ffff:1.2.3.4]:9'].map(hostOf)).toEqual([
      '1.2.3.4',
      '::1',
      'localhost',
      '1.2.3.4',
    ]);
  });

  it('app lines sum rates, count movers, take today from the apps map and list apps gone now', () => {
    const lines = netLines(list(), 'app', '', false, null);
    expect(lines.map((l) => [l.name, l.sub, l.rx, l.tx, l.rxToday, l.txToday])).toEqual([
      ['curl', '', 1000, 9000, 50, 60],
      ['Firefox', '2 个进程在收发', 8000, 100, 100, 10],
      ['其他进程', '', 2048, 0, 1, 1],
      ['Gone', '', 0, 0, 900, 900],
    ]);
    expect(lines[1].exe).toBe('/usr/lib/firefox/firefox');
    expect(lines[1].pid).toBeNull();
  });

  it('process lines: app as sub when it differs, an empty app labelled', () => {
    const lines = netLines(list(), 'proc', '', false, null);
    expect(lines.map((l) => [l.pid, l.sub])).toEqual([
      [20, ''],
      [10, 'Firefox'],
      [11, 'Firefox'],
      [40, '其他进程'],
    ]);
  });

  it.each([
    [null, [20, 10, 11, 40]],
    ['rx', [10, 11, 40, 20]],
    ['tx', [20, 10, 11, 40]],
    ['rxToday', [20, 11, 10, 40]],
    ['txToday', [20, 11, 10, 40]],
  ] as const)('sorted by %s', (sort, pids) => {
    expect(netLines(list(), 'proc', '', false, sort).map((l) => l.pid)).toEqual(pids);
  });

  it('search by name, sub or pid digits; the quiet ones only on request', () => {
    expect(netLines(list(), 'proc', ' FIRE ', false, null).map((l) => l.pid)).toEqual([10, 11]);
    expect(netLines(list(), 'proc', '4', false, null).map((l) => l.pid)).toEqual([40]);
    expect(netLines(list(), 'proc', '', true, null).map((l) => l.pid)).toContain(30);
    expect(netLines(list(), 'proc', '', false, null).map((l) => l.pid)).not.toContain(30);
  });

  it('totals, rate cells and the start of today', () => {
    expect(netTotals(list())).toEqual({ rx: 11048, tx: 9100, rxToday: 1051, txToday: 971 });
    expect([1000, 1023, 1024, 5 * 1024 * 1024].map(rateCell)).toEqual(['', '', '1 KB/s', '5.0 MB/s']);
    expect(sinceClock(list().since)).toBe('08:05');
    expect(sinceClock(0)).toBe('--');
  });
});

describe('network page', () => {
  let fb: FakeBridge;
  beforeEach(() => {
    vi.useFakeTimers();
    resetStore();
    store.view = 'network';
  });
  afterEach(() => {
    cleanup();
    resetStore();
    removeFakeBridge();
    vi.useRealTimers();
  });

  const names = () => screen.queryAllByTestId('net-name').map((e) => e.textContent);

  it('reads before the first reply, then lists apps; a failed poll keeps the last reply', async () => {
    let reply: unknown = list();
    fb = installFakeBridge({ net_list: () => reply, net_conns: [], app_icon: null });
    render(Network);
    expect(screen.getByTestId('net-empty').textContent!.trim()).toBe('正在读……');
    await flush();
    expect(names()).toEqual(['curl', 'Firefox', '其他进程', 'Gone']);
    expect(screen.getByTestId('net-head').textContent).toBe('↓ 11 KB/s ↑ 9 KB/s · 今天 ↓ 1 KB ↑ 971 B');
    expect(screen.getByTestId('net-foot').textContent).toBe('每 2 秒刷新；「今天」从 08:05 开始记，Velmora开着才记');
    reply = fail('boom');
    await vi.advanceTimersByTimeAsync(2000);
    expect(fb.callsOf('net_list').length).toBe(2);
    expect(names()).toEqual(['curl', 'Firefox', '其他进程', 'Gone']);
  });

  it('sort headers: a second click returns to the default order', async () => {
    installFakeBridge({ net_list: list(), net_conns: [], app_icon: null });
    render(Network);
    await flush();
    const rx = screen.getByTestId('net-sort-rx');
    expect(rx.textContent).toBe('下载');
    expect(rx.classList.contains('on')).toBe(true);
    await fireEvent.click(rx);
    expect(rx.textContent).toBe('下载▼');
    expect(names()[0]).toBe('Firefox');
    await fireEvent.click(rx);
    expect(rx.textContent).toBe('下载');
    expect(names()[0]).toBe('curl');
  });

  it('an app opens its processes; a process shows its connections', async () => {
    let answer: (v: unknown) => void = () => {};
    fb = installFakeBridge({
      net_list: list(),
      net_conns: () => new Promise((res) => (answer = res)),
      app_icon: null,
    });
    render(Network);
    await flush();
    await fireEvent.click(screen.getAllByTestId('net-row')[1]);
    expect((screen.getByTestId('net-search') as HTMLInputElement).value).toBe('Firefox');
    expect(screen.queryAllByTestId('net-pid').map((e) => e.textContent)).toEqual(['10', '11']);
    await fireEvent.click(screen.getAllByTestId('net-row')[0]);
    expect(screen.getByTestId('net-conns').textContent).toContain('正在查……');
    answer([
      { proto: 'TCP', local: '10.0.0.5:5000', remote: '[::ffff:8.8.8.8]:443', state: 'ESTABLISHED' },
      { proto: 'TCP', local: '*:8080', remote: '', state: 'LISTEN' },
    ]);
    await flush();
    expect(fb.callsOf('net_conns')).toEqual([{ pid: 10 }]);
    const conns = screen.getAllByTestId('net-conn').map((e) => e.textContent!.replace(/\s+/g, ' ').trim());
    expect(conns).toEqual(['TCP [::ffff:8.8.8.8]:443 外网 连着', 'TCP *:8080 在监听']);
    await fireEvent.click(screen.getAllByTestId('net-row')[0]);
    expect(screen.queryByTestId('net-conns')).toBeNull();
  });

  it('a failed connection listing reads as none; an empty search says nothing matches', async () => {
    installFakeBridge({ net_list: list(), net_conns: fail('x'), app_icon: null });
    render(Network);
    await flush();
    await fireEvent.click(screen.getByTestId('net-mode-proc'));
    await fireEvent.click(screen.getAllByTestId('net-row')[0]);
    await flush();
    expect(screen.getByTestId('net-conns').textContent).toContain('现在没有连着的');
    await fireEvent.input(screen.getByTestId('net-search'), { target: { value: 'nothing-like-this' } });
    expect(screen.getByTestId('net-empty').textContent!.trim()).toBe('没有对得上的');
  });

  it('rows keep their places while the pointer is over the table or a row has the focus', async () => {
    let reply = list();
    installFakeBridge({ net_list: () => reply, net_conns: [], app_icon: null });
    render(Network);
    await flush();
    expect(names()).toEqual(['curl', 'Firefox', '其他进程', 'Gone']);
    const table = screen.getAllByTestId('net-row')[0].closest('table')!;
    await fireEvent.pointerEnter(table);
    // Firefox gets busier than curl, and a new app starts sending.
    reply = list();
    reply.rows[0].rxRate = 50_000;
    reply.rows.push(row({ pid: 50, name: 'wget', app: 'wget', rxRate: 90_000 }));
    await vi.advanceTimersByTimeAsync(2000);
    expect(names()).toEqual(['curl', 'Firefox', '其他进程', 'Gone', 'wget']);
    await fireEvent.pointerLeave(table);
    expect(names()).toEqual(['wget', 'Firefox', 'curl', '其他进程', 'Gone']);
    // A focused row holds the order the same way; a sort the user picks applies at once.
    screen.getAllByTestId('net-row')[2].focus();
    reply = list();
    await vi.advanceTimersByTimeAsync(2000);
    expect(names()).toEqual(['Firefox', 'curl', '其他进程', 'Gone']);
    await fireEvent.click(screen.getByTestId('net-sort-txToday'));
    expect(names()[0]).toBe('Gone');
  });

  it('nobody moving data', async () => {
    installFakeBridge({ net_list: { rows: [], apps: {}, since: 0 }, app_icon: null });
    render(Network);
    await flush();
    expect(screen.getByTestId('net-empty').textContent!.trim()).toBe('现在没有谁在收发');
    expect(screen.getByTestId('net-foot').textContent).toContain('从 -- 开始记');
  });

  it('no timer runs while the window is hidden; polling resumes when shown', async () => {
    let hidden = true;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    try {
      fb = installFakeBridge({ net_list: list(), app_icon: null });
      render(Network);
      await vi.advanceTimersByTimeAsync(10000);
      expect(fb.callsOf('net_list').length).toBe(0);
      expect(vi.getTimerCount()).toBe(0);
      hidden = false;
      document.dispatchEvent(new Event('visibilitychange'));
      await vi.advanceTimersByTimeAsync(4000);
      expect(fb.callsOf('net_list').length).toBe(3);
      hidden = true;
      document.dispatchEvent(new Event('visibilitychange'));
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      delete (document as unknown as Record<string, unknown>).hidden;
    }
  });
});
