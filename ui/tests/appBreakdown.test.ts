import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import AppBreakdown from '../src/overlays/AppBreakdown.svelte';
import {
  barWidth,
  groupLine,
  itemLabel,
  kindWord,
  siteOf,
  type Breakdown,
  type BreakdownSection,
} from '../src/overlays/appBreakdown';
import { resetStore, store } from '../src/lib/store.svelte';
import { fail, installFakeBridge, removeFakeBridge, type FakeBridge } from '../src/testing/fakeBridge';
import { flush, MiB, proc, snap } from './fixtures';

const item = (pid: number, role: string, mem: number, depth = 0, name = '') => ({
  pid,
  name,
  role,
  depth,
  cpu: 0,
  mem,
});

function section(title: string, over: Partial<BreakdownSection> = {}): BreakdownSection {
  return {
    title,
    sub: '',
    cpu: 1,
    mem: 300 * MiB,
    debugPort: null,
    tabs: [],
    tabNote: '',
    groups: [
      {
        key: 'tabs',
        kind: 'tabs',
        title: '网页（标签页和框架）',
        sub: '',
        cpu: 0.7,
        mem: 200 * MiB,
        items: [item(11, '网页进程', 150 * MiB), item(12, '网页进程', 50 * MiB)],
      },
      {
        key: 'main',
        kind: 'main',
        title: '主进程',
        sub: '',
        cpu: 0.2,
        mem: 100 * MiB,
        items: [item(10, '主进程', 100 * MiB)],
      },
    ],
    ...over,
  };
}

const chromium = (sections: BreakdownSection[]): Breakdown => ({
  app: 'Chromium',
  kind: 'chromium',
  note: 'Chrome 不说哪个进程是哪个标签页',
  cpu: 1,
  mem: 300 * MiB,
  count: 3,
  sections,
});

describe('breakdown logic', () => {
  it('group lines name the three biggest roles only when there are several', () => {
    expect(groupLine([item(1, 'a', 10 * MiB)])).toBe('1 个进程');
    expect(
      groupLine([
        item(1, 'a', 10 * MiB),
        item(2, 'b', 30 * MiB),
        item(3, 'c', 5 * MiB),
        item(4, 'd', 20 * MiB),
        item(5, 'a', 15 * MiB),
      ]),
    ).toBe('5 个进程 · b 30 MB · a 25 MB · d 20 MB');
  });

  it('sites, bars, labels and kind words', () => {
    expect(siteOf('https://news.example.com/a?b')).toBe('news.example.com');
    expect(siteOf('chrome://newtab/')).toBe('chrome');
    expect(siteOf('about:blank')).toBe('about');
    expect(siteOf('not a url at all but quite a long text that goes on')).toBe(
      'not a url at all but quite a long text t',
    );
    expect(barWidth(0, 0)).toBe(2);
    expect(barWidth(50, 100)).toBe(50);
    expect(itemLabel(item(1, 'node server.js', 1, 0, 'node'))).toBe('node server.js');
    expect(itemLabel(item(1, '终端命令', 1, 0, 'zsh'))).toBe('终端命令 · zsh');
    expect([kindWord('vscode'), kindWord('chromium'), kindWord('plain')]).toEqual(['按窗口', '按进程类型', '按进程']);
  });
});

let fb: FakeBridge;
beforeEach(() => {
  resetStore();
  store.snap = snap({
    procs: [proc({ pid: 10, name: 'chromium', app: 'Chromium', exe: '/usr/lib/chromium/chromium' })],
  });
  store.breakApp = 'Chromium';
  fb = installFakeBridge({ app_breakdown: chromium([section('Chromium')]), app_icon: null });
});
afterEach(() => {
  cleanup();
  resetStore();
  removeFakeBridge();
});

describe('breakdown drawer', () => {
  it('one section has no head; the first group opens; items open the detail', async () => {
    render(AppBreakdown, { app: 'Chromium' });
    expect(screen.getByTestId('break-loading').textContent).toBe('正在读……');
    await flush();
    expect(fb.callsOf('app_breakdown')).toEqual([{ name: 'Chromium' }]);
    expect(screen.queryByTestId('break-section-head')).toBeNull();
    expect(screen.getByTestId('break-sum').textContent).toContain('3 个进程 · CPU 1.0%');
    expect(screen.getAllByTestId('break-item').map((e) => e.textContent)).toEqual([
      expect.stringContaining('网页进程'),
      expect.stringContaining('网页进程'),
    ]);
    await fireEvent.click(screen.getAllByTestId('break-group')[1].querySelector('button')!);
    expect(screen.getAllByTestId('break-item')).toHaveLength(3);
    await fireEvent.click(screen.getAllByTestId('break-item')[2]);
    expect(store.detailPid).toBe(10);
    expect(store.breakApp).toBeNull();
  });

  it('two profiles give two section heads, tabs and notes', async () => {
    fb.replies.app_breakdown = chromium([
      section('调试用的 Chromium · 端口 9222', {
        sub: '~/prof',
        debugPort: 9222,
        tabs: [
          { title: '', url: 'https://a.example/x', heap: 5 * MiB },
          { title: 'B', url: 'about:blank', heap: 0 },
        ],
      }),
      section('Chromium（平常用的）', { tabNote: '没开调试端口，列不出每个标签页' }),
    ]);
    render(AppBreakdown, { app: 'Chromium' });
    await flush();
    expect(screen.getAllByTestId('break-section-head')).toHaveLength(2);
    const tabs = screen.getAllByTestId('break-tab');
    expect(tabs[0].textContent).toContain('（没有标题） · a.example');
    expect(tabs[0].getAttribute('title')).toBe('https://a.example/x');
    expect(tabs[1].textContent).toContain('–');
    expect(screen.getAllByTestId('break-tabs')[0].textContent).toContain('2 个 · 按页面脚本内存排');
    expect(screen.getByTestId('break-tab-note').textContent).toBe('没开调试端口，列不出每个标签页');
  });

  it('errors are shown; the VS Code wait is explained; ✕ and Esc close it', async () => {
    fb.replies.app_breakdown = fail('「Code」现在没有进程在跑');
    store.breakApp = 'Code';
    render(AppBreakdown, { app: 'Code' });
    expect(screen.getByTestId('break-loading').textContent).toBe('正在读……（问 VS Code 要窗口列表，要一两秒）');
    await flush();
    expect(screen.getByTestId('break-error').textContent).toBe('「Code」现在没有进程在跑');
    await fireEvent.click(screen.getByTitle('关闭（Esc）'));
    expect(store.breakApp).toBeNull();
    store.breakApp = 'Code';
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(store.breakApp).toBeNull();
  });
});
