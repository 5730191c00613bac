import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import Processes from '../src/pages/processes/Processes.svelte';
import { COUNT_FRAME, EXTENT_FRAME } from '../src/lib/components/ProcTable.svelte';
import { resetStore, store } from '../src/lib/store.svelte';
import { METER_STEP } from '../src/lib/stagger.svelte';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../src/testing/fakeBridge';
import { flush, proc, settings, snap } from './fixtures';

let fb: FakeBridge;
const procs = [
  proc({ pid: 1, ppid: 0, name: 'init', uid: 0, user: 'root', app: '系统', cpu: 1 }),
  proc({ pid: 100, name: 'nginx', app: 'nginx', cpu: 3 }),
  proc({ pid: 200, name: 'curl', app: 'curl', cpu: 2, exe: '/usr/bin/curl' }),
  proc({ pid: 300, name: 'sleepy', app: 'sleepy', paused: true }),
];

beforeEach(() => {
  resetStore();
  store.snap = snap({ procs });
  store.settings = settings();
  store.view = 'procs';
  fb = installFakeBridge({
    lookup_port: (a) =>
      a.port === 80
        ? [
            { pid: 200, name: 'curl', proto: 'TCP', addr: '1.1.1.1:80', state: 'ESTABLISHED' },
            { pid: 100, name: 'nginx', proto: 'TCP', addr: '*:80', state: 'LISTEN' },
          ]
        : [],
    app_icon: null,
    save_settings: (a) => a.settings,
  });
});
afterEach(() => {
  cleanup();
  resetStore();
  removeFakeBridge();
  vi.useRealTimers();
});

const rowPids = () =>
  [...document.querySelectorAll('[data-testid="proc-row"]')].map((e) => Number(e.getAttribute('data-pid')));

describe('processes page', () => {
  it('lists every process with the count, sorted by CPU', async () => {
    render(Processes);
    await tick();
    expect(rowPids()).toEqual([100, 200, 1, 300]);
    expect(screen.getByTestId('proc-count').textContent).toBe('4 个');
  });

  it('a text query filters and shows the match count; clicking a header sorts', async () => {
    render(Processes);
    store.procQuery = 'n';
    await tick();
    expect(rowPids()).toEqual([100, 200, 1]); // curl by its exe path
    expect(screen.getByTestId('proc-count').textContent).toBe('4 个，符合 3 个');
    await fireEvent.click(document.querySelector('[data-sort="name"]')!);
    expect(rowPids()).toEqual([200, 1, 100]);
    expect(document.querySelector('[data-sort="name"]')!.textContent).toContain('▲');
  });

  it('a port query waits 250 ms, then shows the lookup, listening first, and only those rows', async () => {
    vi.useFakeTimers();
    render(Processes);
    store.procQuery = ':8';
    await tick();
    store.procQuery = ':80';
    await tick();
    expect(screen.getByTestId('port-bar').textContent).toContain('正在查端口 80……');
    await vi.advanceTimersByTimeAsync(249);
    expect(fb.callsOf('lookup_port')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    await tick();
    expect(fb.callsOf('lookup_port')).toEqual([{ port: 80 }]); // ":8" was cancelled
    const bar = screen.getByTestId('port-bar').textContent!;
    expect(bar.indexOf('nginx')).toBeLessThan(bar.indexOf('curl'));
    expect(bar).toContain('在监听');
    expect(rowPids().sort()).toEqual([100, 200]);
    await fireEvent.keyDown(screen.getByTestId('proc-search'), { key: 'Enter' });
    expect(store.detailPid).toBe(100);
  });

  it('an empty lookup says nobody uses the port', async () => {
    vi.useFakeTimers();
    render(Processes);
    store.procQuery = 'port 9';
    await tick();
    await vi.advanceTimersByTimeAsync(250);
    await flush();
    await tick();
    expect(screen.getByTestId('port-bar').textContent).toContain('没有进程在用端口 9');
    expect(screen.getByText('没有符合条件的进程')).toBeTruthy();
  });

  it('a selected process that exits leaves the selection with the next snapshot', async () => {
    render(Processes);
    await tick();
    const boxes = document.querySelectorAll<HTMLInputElement>('[data-testid="proc-row"] input[type="checkbox"]');
    await fireEvent.click(boxes[0]);
    await fireEvent.click(boxes[1]);
    expect(screen.getByTestId('sel-bar').textContent).toContain('选了 2 个进程');
    store.snap = snap({ procs: procs.filter((p) => p.pid !== 200) });
    await tick();
    expect(screen.getByTestId('sel-bar').textContent).toContain('选了 1 个进程');
  });

  it('without a selection, my paused processes get a bar that can filter them', async () => {
    render(Processes);
    await tick();
    await fireEvent.click(screen.getByText('只看暂停的'));
    expect(store.procQuery).toBe('已暂停');
    expect(rowPids()).toEqual([300]);
  });

  // The feed keeps the objects of the processes a sample did not change; a
  // row showing such a process again must still follow the sample's clock,
  // the tree's folding and a search's dimming.
  it('rows of processes a sample kept follow the age, folding and dimming', async () => {
    const tree = [
      proc({ pid: 1, ppid: 0, name: 'init', cpu: 1 }),
      proc({ pid: 10, ppid: 1, name: 'shell' }),
      proc({ pid: 20, ppid: 10, name: 'target-app' }),
    ];
    const base = snap({ procs: tree });
    store.snap = base;
    render(Processes);
    await tick();
    const cell = (pid: number, c: string) => document.querySelector(`[data-pid="${pid}"] .${c}`)!.textContent!.trim();
    expect(cell(1, 'c-start')).toBe('1 分');

    store.snap = { ...base, ts: base.ts + 60_000, procs: [{ ...tree[0], cpu: 7 }, tree[1], tree[2]] };
    await tick();
    expect([cell(1, 'c-cpu'), cell(10, 'c-start'), cell(20, 'c-start')]).toEqual(['7.0%', '2 分', '2 分']);

    store.procMode = 'tree';
    await tick();
    expect(rowPids()).toEqual([1, 10]);
    await fireEvent.click(document.querySelector('[data-pid="10"] .caret')!);
    expect(rowPids()).toEqual([1, 10, 20]);
    expect(document.querySelector('[data-pid="10"] .caret')!.classList.contains('open')).toBe(true);

    store.procQuery = 'target';
    await tick();
    const dim = () =>
      [...document.querySelectorAll('[data-testid="proc-row"]')].map((r) => r.classList.contains('dim'));
    expect(dim()).toEqual([true, true, false]);
    store.procQuery = '';
    await tick();
    expect(dim()).toEqual([false, false, false]);
  });

  it('tree mode with a search shows the ancestors dimmed', async () => {
    store.snap = snap({
      procs: [
        proc({ pid: 1, ppid: 0, name: 'init' }),
        proc({ pid: 10, ppid: 1, name: 'shell' }),
        proc({ pid: 20, ppid: 10, name: 'target-app' }),
      ],
    });
    store.procMode = 'tree';
    store.procQuery = 'target';
    render(Processes);
    await tick();
    const rows = [...document.querySelectorAll('[data-testid="proc-row"]')];
    expect(rows.map((r) => [r.getAttribute('data-pid'), r.classList.contains('dim')])).toEqual([
      ['1', true],
      ['10', true],
      ['20', false],
    ]);
    await fireEvent.keyDown(screen.getByTestId('proc-search'), { key: 'Enter' });
    expect(store.detailPid).toBe(20);
  });

  it('the context menu ignores a name once and saves', async () => {
    vi.useFakeTimers();
    render(Processes);
    await tick();
    const row = document.querySelector('[data-pid="100"]')!;
    await fireEvent.contextMenu(row, { clientX: 5000, clientY: 5000 });
    const menu = screen.getByTestId('ctx-menu');
    expect(menu.textContent).toContain('复制路径');
    await fireEvent.click(screen.getByText('不报「nginx」的预警'));
    expect(store.settings!.ignore).toContain('nginx');
    expect(store.toasts.at(-1)?.text).toBe('「nginx」不再报单个进程、应用的预警');
    await vi.advanceTimersByTimeAsync(400);
    expect(fb.callsOf('save_settings')).toHaveLength(1);
  });

  it('app mode shows groups that open on click', async () => {
    store.procMode = 'app';
    render(Processes);
    await tick();
    expect(document.querySelectorAll('[data-testid="group-row"]').length).toBe(4);
    await fireEvent.click(document.querySelector('[data-key="g:nginx"]')!);
    expect(rowPids()).toEqual([100]);
  });

  it('builds only the rows in view (plus a margin) for a long list', async () => {
    store.snap = snap({ procs: Array.from({ length: 1000 }, (_, i) => proc({ pid: i + 2, cpu: 1000 - i })) });
    render(Processes);
    await tick();
    // 600 px until measured: rows 0 … ceil(600 / 28) + 8
    expect(rowPids()).toHaveLength(30);
    expect(rowPids()[0]).toBe(2);
    expect(screen.getByTestId('proc-count').textContent).toBe('1000 个');
  });

  it("a new sample's count and scroll height follow its rows, each in a frame of its own apart from the meter's", async () => {
    render(Processes);
    await tick();
    const extent = () => (document.querySelector('.extent') as HTMLElement).style.top;
    const count = () => screen.getByTestId('proc-count').textContent!;
    const seen: [string, string][] = [];
    const look = () => seen.push([count(), extent()]);
    store.snap = snap({ procs: procs.slice(0, 3) });
    await tick();
    expect(rowPids()).toEqual([100, 200, 1]);
    look();
    for (let i = 0; i < EXTENT_FRAME + 1; i++) {
      await new Promise((r) => requestAnimationFrame(r));
      await tick();
      look();
    }
    // Frame k is the k-th rendering update: the rows paint in the first,
    // the count in COUNT_FRAME, the meter in METER_STEP + 1, the scroll bar
    // after it.
    const frames = new Set([1, COUNT_FRAME, METER_STEP + 1, EXTENT_FRAME]);
    expect(frames.size).toBe(4);
    expect(COUNT_FRAME).toBeLessThan(METER_STEP + 1);
    expect(seen.map(([c]) => c)).toEqual([
      ...Array(COUNT_FRAME).fill('4 个'),
      ...Array(EXTENT_FRAME + 2 - COUNT_FRAME).fill('3 个'),
    ]);
    expect(seen.map(([, e]) => e)).toEqual([...Array(EXTENT_FRAME).fill('111px'), '83px', '83px']);
  });

  it('a process whose tags repeat still renders its row', async () => {
    store.snap = snap({ procs: [...procs, proc({ pid: 400, name: 'odd', tags: ['无界面', '无界面'] })] });
    render(Processes);
    await tick();
    const row = screen.getAllByTestId('proc-row').find((r) => r.dataset.pid === '400')!;
    expect(row.textContent!.match(/无界面/g)).toHaveLength(2);
  });
});
