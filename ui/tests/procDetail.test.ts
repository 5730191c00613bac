import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import ProcDetail from '../src/overlays/ProcDetail.svelte';
import {
  commandText,
  growthTag,
  hourMem,
  portOf,
  pushCapped,
  quoteArg,
  type ProcView,
} from '../src/overlays/procDetail';
import { resetStore, store } from '../src/lib/store.svelte';
import { fail, installFakeBridge, removeFakeBridge, type FakeBridge } from '../src/testing/fakeBridge';
import { flush, GiB, macWordsIn, MiB, proc, snap } from './fixtures';

const NOW = 1_700_000_100_000;

function view(over: Partial<ProcView> = {}): ProcView {
  return {
    pid: 200,
    alive: true,
    name: 'server',
    exe: '/srv/server',
    cmd: ['/srv/server', '--port', '8080'],
    cwd: '/srv',
    user: 'me',
    start: 1_700_000_000,
    app: 'Demo',
    tags: [],
    parents: [
      { pid: 100, name: 'bash', app: 'Terminal', exe: '/usr/bin/bash', cpu: 0, mem: MiB, depth: 0 },
      { pid: 1, name: 'systemd', app: '系统', exe: '', cpu: 0, mem: MiB, depth: 0 },
    ],
    children: [{ pid: 201, name: 'worker', app: 'Demo', exe: '', cpu: 1, mem: 5 * MiB, depth: 1 }],
    listen: [
      { proto: 'TCP', addr: '*:8080', state: 'LISTEN' },
      { proto: 'UDP', addr: '*:5353', state: '' },
    ],
    conns: 3,
    launchd: null,
    history: [
      [1, 10 * MiB],
      [null, 11 * MiB],
    ],
    longHistory: [],
    ...over,
  };
}

describe('process detail logic', () => {
  it('quotes every argument outside the plain set, so a paste runs the shown list', () => {
    const cases: [string, string][] = [
      ['/usr/bin/node', '/usr/bin/node'],
      ['--port=8080', '--port=8080'],
      ['a b', "'a b'"],
      ['x;rm -rf ~', "'x;rm -rf ~'"],
      ['a&b', "'a&b'"],
      ['a|b', "'a|b'"],
      ['`id`', "'`id`'"],
      ['$HOME', "'$HOME'"],
      ["it's", "'it'\\''s'"],
      ['*.js', "'*.js'"],
      ['', "''"],
    ];
    for (const [a, want] of cases) expect(quoteArg(a)).toBe(want);
    expect(commandText(['ls', 'my file', '-l'])).toBe("ls 'my file' -l");
  });

  it('the hour chart needs ten values; growth tags by size', () => {
    const nine = Array.from({ length: 9 }, (_, i) => [NOW - i * 60_000, 1, 100 * MiB] as [number, number, number]);
    const old: [number, number, number] = [NOW - 3_700_000, 1, 1];
    expect(hourMem([...nine, old], NOW)).toHaveLength(9);
    expect(growthTag(hourMem(nine, NOW), 2 * GiB)).toBeNull();
    const ten = hourMem([...nine, [NOW, 1, 100 * MiB]], NOW);
    expect(growthTag(ten, 100 * MiB + 150 * 1000 * 1000)).toEqual({
      text: expect.stringMatching(/^涨了 /),
      danger: false,
    });
    expect(growthTag(ten, 100 * MiB + 1.5 * 1000 ** 3)?.danger).toBe(true);
    expect(growthTag(ten, 100 * MiB + 50 * MiB)).toBeNull();
  });

  it('ports and series', () => {
    expect(portOf('*:8080')).toBe(8080);
    expect(portOf('[::1]:53')).toBe(53);
    expect(portOf('nothing')).toBe(0);
    expect(pushCapped(Array(90).fill(1), 2)).toHaveLength(90);
    expect(pushCapped([1], 2)).toEqual([1, 2]);
  });
});

let fb: FakeBridge;
beforeEach(() => {
  resetStore();
  store.snap = snap({
    procs: [
      proc({ pid: 1, ppid: 0, name: 'systemd', uid: 0, app: '系统' }),
      proc({ pid: 200, name: 'server', app: 'Demo', cpu: 12.5, mem: 64 * MiB }),
      proc({ pid: 201, ppid: 200, name: 'worker', app: 'Demo', cpu: 2, mem: 8 * MiB }),
    ],
  });
  store.detailPid = 200;
  fb = installFakeBridge({ proc_detail: view(), app_icon: null, reveal: null });
});
afterEach(() => {
  cleanup();
  resetStore();
  removeFakeBridge();
  vi.restoreAllMocks();
});

describe('process detail drawer', () => {
  it('shows where the process comes from, its children, ports and command', async () => {
    render(ProcDetail, { pid: 200 });
    await flush();
    await tick();
    expect(fb.callsOf('proc_detail')).toEqual([{ pid: 200 }]);
    const origin = screen.getByTestId('detail-origin').textContent!;
    expect(origin.indexOf('systemd')).toBeLessThan(origin.indexOf('bash'));
    expect(origin).toContain('就是它');
    expect(origin).toContain('· Terminal');
    expect(origin).not.toContain('父进程是 init'); // two parents
    expect(screen.getByTestId('detail-children').textContent).toContain('1 个');
    expect(screen.getByTestId('detail-children').textContent).toContain('合计 CPU 2.0%');
    expect(screen.getAllByTestId('detail-port').map((e) => e.textContent)).toEqual(['TCP *:8080', 'UDP *:5353']);
    expect(screen.getByTestId('detail-net').textContent).toContain('监听 2 个端口，已建立 3 个连接');
    expect(screen.getByTestId('detail-cmd').textContent).toContain('--port');

    await fireEvent.click(screen.getAllByTestId('detail-port')[1]);
    expect(store.portDetail).toEqual({ proto: 'UDP', port: 5353 });
  });

  it('copies the command quoted', async () => {
    const write = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: write }, configurable: true });
    fb.replies.proc_detail = view({ cmd: ['/bin/tool', 'a b', 'plain'] });
    render(ProcDetail, { pid: 200 });
    await flush();
    await fireEvent.click(screen.getByText('复制'));
    await flush();
    expect(write).toHaveBeenCalledWith("/bin/tool 'a b' plain");
    expect(screen.getByTestId('detail-cmd').textContent).toContain('已复制');
  });

  it('a service unit, an adopted process and an unreadable command', async () => {
    fb.replies.proc_detail = view({
      launchd: { label: 'demo.service', plist: '/etc/systemd/system/demo.service' },
      cmd: [],
    });
    render(ProcDetail, { pid: 200 });
    await flush();
    expect(screen.getByTestId('detail-origin').textContent).toContain('由 systemd 按开机自启项启动：demo.service');
    await fireEvent.click(screen.getByText('在文件夹中显示配置文件'));
    expect(fb.callsOf('reveal')).toEqual([{ path: '/etc/systemd/system/demo.service' }]);
    expect(screen.getByTestId('detail-cmd').textContent).toContain('读不到（系统或别的用户的进程）');
    expect(macWordsIn()).toEqual([]);
    cleanup();

    fb.replies.proc_detail = view({
      parents: [{ pid: 1, name: 'systemd', app: '系统', exe: '', cpu: 0, mem: 0, depth: 0 }],
    });
    render(ProcDetail, { pid: 200 });
    await flush();
    expect(screen.getByTestId('detail-origin').textContent).toContain('父进程是 init');
    expect(macWordsIn()).toEqual([]);
  });

  it('the hour chart appears with ten values and shows growth', async () => {
    const ts = (i: number) => NOW - i * 60_000;
    const nine = Array.from({ length: 9 }, (_, i) => [ts(i), 1, 10 * MiB] as [number, number, number]);
    fb.replies.proc_detail = view({ longHistory: nine });
    render(ProcDetail, { pid: 200 });
    await flush();
    expect(screen.queryByTestId('detail-hour')).toBeNull();
    cleanup();
    fb.replies.proc_detail = view({ longHistory: [...nine, [ts(9), 1, 10 * MiB]] });
    render(ProcDetail, { pid: 200 });
    await flush();
    expect(screen.getByTestId('detail-hour')).toBeTruthy();
    expect(screen.queryByTestId('detail-growth')).toBeNull(); // 54 MB growth: no tag
    store.snap = snap({
      ts: NOW + 2000,
      procs: [proc({ pid: 200, name: 'server', app: 'Demo', mem: 10 * MiB + 150 * 1000 * 1000 })],
    });
    await tick();
    expect(screen.getByTestId('detail-growth').className).toContain('warn');
  });

  it('an exited process keeps its structure and loses its actions; errors are shown', async () => {
    render(ProcDetail, { pid: 200 });
    await flush();
    expect(screen.getByText('结束')).toBeTruthy();
    store.snap = snap({ ts: NOW + 2000, procs: [] });
    await tick();
    expect(screen.getByText('已经退出了')).toBeTruthy();
    expect(screen.queryByText('结束')).toBeNull();
    expect(screen.getByTestId('detail-origin')).toBeTruthy();
    cleanup();
    fb.replies.proc_detail = fail('还没采到数据');
    render(ProcDetail, { pid: 200 });
    await flush();
    expect(screen.getByTestId('detail-error').textContent).toBe('还没采到数据');
  });

  it.each([
    // The core leaves an ended process (a zombie among them) out of the sample.
    ['a process left out of the next sample', () => snap({ ts: NOW + 2000, procs: [] }), view()],
    ['a reply that says it is gone', () => store.snap!, view({ alive: false })],
  ])('%s is shown as ended: no actions, no live figures', async (_n, next, reply) => {
    fb.replies.proc_detail = reply;
    render(ProcDetail, { pid: 200 });
    await flush();
    store.snap = next();
    await tick();
    expect(screen.getByText('已经退出了')).toBeTruthy();
    expect(screen.queryByText('结束')).toBeNull();
    expect(screen.queryByText('暂停')).toBeNull();
    expect(screen.queryByText('更多 ▾')).toBeNull();
    expect(document.body.textContent).not.toContain('3.0%');
  });

  it('"跑了" follows the clock while the drawer stays open', async () => {
    render(ProcDetail, { pid: 200 });
    await flush();
    const other = () => screen.getByTestId('detail-other').textContent!;
    expect(other()).toContain('（跑了 1 分钟）'); // started 100 s before the first snapshot
    store.snap = snap({ ts: NOW + 200_000, procs: store.snap!.procs });
    await tick();
    expect(other()).toContain('（跑了 5 分钟）');
  });

  it('Esc and a press on the mask close it; not while a confirm dialog is open', async () => {
    render(ProcDetail, { pid: 200 });
    await flush();
    store.dialog = { title: 'x', buttons: [] };
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(store.detailPid).toBe(200);
    store.dialog = null;
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(store.detailPid).toBeNull();
    store.detailPid = 200;
    await fireEvent.mouseDown(screen.getByTestId('overlay'));
    expect(store.detailPid).toBe(200);
    await fireEvent.mouseDown(screen.getByTestId('overlay-mask'));
    expect(store.detailPid).toBeNull();
  });

  it('live figures grow one value per snapshot', async () => {
    render(ProcDetail, { pid: 200 });
    await flush();
    store.snap = snap({ ts: NOW + 2000, procs: [proc({ pid: 200, name: 'server', app: 'Demo', cpu: 50 })] });
    await tick();
    expect(document.body.textContent).toContain('50.0%');
  });
});
