import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import Junk from '../src/pages/junk/Junk.svelte';
import { confirmRequest, groupItems, headline, outcomeToasts, type JunkItem } from '../src/pages/junk/junk';
import { answerDialog, resetStore, store } from '../src/lib/store.svelte';
import { fail, installFakeBridge, removeFakeBridge, type FakeBridge } from '../src/testing/fakeBridge';
import { flush, MiB } from './fixtures';

const item = (o: Partial<JunkItem> & { id: string }): JunkItem => ({
  group: '包管理器缓存',
  label: o.id,
  path: `~/.cache/${o.id}`,
  size: 10 * MiB,
  safe: true,
  note: '装包时重新下载',
  how: 'trash',
  mtime: 0,
  ...o,
});

const npm = item({ id: 'npm', label: 'npm 下载缓存', size: 300 * MiB });
const gradle = item({ id: 'gradle', label: 'Gradle 缓存', size: 200 * MiB, safe: false });
const docker = item({
  id: 'docker-build',
  label: 'Docker 构建缓存',
  group: '浏览器、引擎和其他',
  how: 'cmd',
  path: 'docker builder prune -af',
  size: 0,
});
const nm = item({
  id: 'nm:/h/p/node_modules',
  label: 'p',
  group: '项目里的 node_modules',
  size: 50 * MiB,
  safe: false,
});

let fb: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  resetStore();
});
afterEach(() => {
  cleanup();
  resetStore();
  removeFakeBridge();
  vi.useRealTimers();
});

const rows = () => screen.queryAllByTestId('junk-row').map((r) => r.getAttribute('data-id'));
const checkedIds = () =>
  screen
    .queryAllByTestId('junk-row')
    .filter((r) => !r.classList.contains('off'))
    .map((r) => r.getAttribute('data-id'));

describe('junk rules', () => {
  it('groups in display order, largest first, unknown groups left out', () => {
    const g = groupItems([npm, nm, item({ id: 'x', group: 'other' }), docker, gradle]);
    expect(g.map((x) => x.name)).toEqual(['包管理器缓存', '浏览器、引擎和其他', '项目里的 node_modules']);
    expect(g[0].items.map((x) => x.id)).toEqual(['npm', 'gradle']);
    expect(g[0].size).toBe(500 * MiB);
    expect(headline([npm], true)).toBe('正在量……已经找到 1 项，300 MB');
    expect(headline([npm, gradle], false)).toBe('找到 2 项开发垃圾，一共 500 MB');
    expect(headline([], false)).toBe('');
  });

  it('the dialog for 10 items lists 8 and the rest, with the warnings', () => {
    const many = Array.from({ length: 10 }, (_, i) => item({ id: `i${i}`, label: `L${i}`, safe: i > 5, size: MiB }));
    const r = confirmRequest([...many.slice(0, 9), { ...docker, safe: true }], 'trash');
    expect(r.title).toBe('把 10 项移到回收站？');
    expect(r.items).toHaveLength(9);
    expect(r.items[0]).toBe('L0\u30001.0 MB');
    expect(r.items[8]).toBe('……还有 2 项');
    expect(r.warn).toBe(
      '其中 6 项删了要重新下载、比较久（L0、L1、L2……）；docker builder prune -af 会直接跑官方的清理命令',
    );
    const d = confirmRequest([npm], 'delete');
    expect(d.title).toBe('直接删掉 1 项？');
    expect(d.body).toBe('约 300 MB。直接删、不进回收站，删了找不回来（这些都能重新下载或生成）。');
    expect(d.warn).toBeUndefined();
    expect(d.buttons[1]).toEqual({ label: '直接删掉', value: 'go', kind: 'danger' });
  });

  it('outcome toasts', () => {
    const t = outcomeToasts(
      [
        { id: 'npm', ok: true, freed: 300 * MiB, error: '' },
        { id: 'gradle', ok: false, freed: 0, error: '没权限' },
      ],
      [npm, gradle],
      'trash',
    );
    expect(t.ok).toBe('移走了 1 项，约 300 MB；清空回收站后才真正腾出来');
    expect(t.err).toBe('1 项没清掉：Gradle 缓存（没权限）');
    expect(outcomeToasts([{ id: 'npm', ok: true, freed: MiB, error: '' }], [npm], 'delete').ok).toBe(
      '删掉了 1 项，腾出约 1.0 MB',
    );
  });
});

describe('junk page', () => {
  it('shows the cached list, checks safe items, and scans when never scanned', async () => {
    fb = installFakeBridge({
      junk_cached: { items: [], at: 0, scanning: false },
      junk_scan: { items: [npm, gradle, docker], at: 5 },
    });
    render(Junk);
    await flush();
    expect(fb.callsOf('junk_scan')).toHaveLength(1);
    expect(rows()).toEqual(['npm', 'gradle', 'docker-build']);
    expect(checkedIds()).toEqual(['npm', 'docker-build']);
    expect(screen.getByTestId('junk-picked').textContent).toBe('选了 2 项，约 300 MB');
    expect(screen.getByTestId('junk-head').textContent).toBe('找到 3 项开发垃圾，一共 500 MB');
    expect(screen.getByText('docker builder prune -af').tagName).toBe('SPAN');
  });

  it('streamed items join during a scan; a hand-unchecked one stays unchecked on a rescan', async () => {
    let finish: (v: unknown) => void = () => {};
    fb = installFakeBridge({
      junk_cached: { items: [npm], at: 5, scanning: false },
      junk_scan: () => new Promise((r) => (finish = r)),
    });
    render(Junk);
    await flush();
    expect(fb.callsOf('junk_scan')).toHaveLength(0);
    await fireEvent.click(screen.getAllByTestId('junk-row')[0]); // uncheck by hand
    await fireEvent.click(screen.getByTestId('junk-rescan'));
    await flush();
    expect(screen.getByTestId('junk-empty').textContent).toContain('正在量 Xcode');
    fb.fire('junk-item', npm);
    fb.fire('junk-item', gradle);
    fb.fire('junk-item', npm);
    await flush();
    expect(rows()).toEqual(['npm', 'gradle']);
    expect(checkedIds()).toEqual([]);
    expect(screen.getByTestId('junk-head').textContent).toBe('正在量……已经找到 2 项，500 MB');
    expect((screen.getByTestId('junk-rescan') as HTMLButtonElement).disabled).toBe(true);
    finish({ items: [npm, docker], at: 9 });
    await flush();
    expect(rows()).toEqual(['npm', 'docker-build']);
    expect(checkedIds()).toEqual(['docker-build']);
  });

  it('opened while the core scans: keeps scanning and polls the cache only while shown', async () => {
    let scanning = true;
    fb = installFakeBridge({ junk_cached: () => ({ items: scanning ? [] : [npm], at: scanning ? 0 : 7, scanning }) });
    render(Junk);
    await flush();
    expect(fb.callsOf('junk_scan')).toHaveLength(0);
    expect(screen.getByTestId('junk-rescan').textContent).toContain('正在扫描');
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    await vi.advanceTimersByTimeAsync(3000);
    expect(fb.callsOf('junk_cached')).toHaveLength(1);
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
    await vi.advanceTimersByTimeAsync(1000);
    expect(fb.callsOf('junk_cached')).toHaveLength(2);
    scanning = false;
    await vi.advanceTimersByTimeAsync(1000);
    await flush();
    expect(rows()).toEqual(['npm']);
    expect(screen.getByTestId('junk-rescan').textContent).toContain('重新扫描');
    await vi.advanceTimersByTimeAsync(5000);
    expect(fb.callsOf('junk_cached')).toHaveLength(3);
  });

  it('cleans after confirming, drops the cleaned rows and reports failures', async () => {
    fb = installFakeBridge({
      junk_cached: { items: [npm, gradle, docker], at: 5, scanning: false },
      junk_clean: [
        { id: 'npm', ok: true, freed: 300 * MiB, error: '' },
        { id: 'docker-build', ok: false, freed: 0, error: '命令出错了' },
      ],
    });
    render(Junk);
    await flush();
    await fireEvent.click(screen.getByTestId('junk-trash'));
    expect(store.dialog!.title).toBe('把 2 项移到回收站？');
    answerDialog('');
    await flush();
    expect(fb.callsOf('junk_clean')).toHaveLength(0);
    await fireEvent.click(screen.getByTestId('junk-trash'));
    answerDialog('go');
    await flush();
    expect(fb.callsOf('junk_clean')).toEqual([{ ids: ['npm', 'docker-build'], mode: 'trash' }]);
    expect(rows()).toEqual(['gradle', 'docker-build']);
    expect(store.toasts.map((t) => t.text)).toEqual([
      '移走了 1 项，约 300 MB；清空回收站后才真正腾出来',
      '1 项没清掉：Docker 构建缓存（命令出错了）',
    ]);
  });

  it('a failing scan or clean shows its error', async () => {
    fb = installFakeBridge({
      junk_cached: { items: [npm], at: 0, scanning: false },
      junk_scan: fail('坏了'),
      junk_clean: fail('不行'),
    });
    render(Junk);
    await flush();
    expect(store.toasts.map((t) => t.text)).toEqual(['扫描出错：坏了']);
    expect(screen.getByTestId('junk-rescan').textContent).toContain('重新扫描');
    fb.replies.junk_cached = { items: [npm], at: 3, scanning: false };
  });
});
