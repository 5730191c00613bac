import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import Disk from '../src/pages/disk/Disk.svelte';
import {
  afterTrash,
  crumbs,
  fmtDay,
  headText,
  listing,
  relPath,
  rootsOf,
  trashAllowed,
  uptime,
  within,
  type DiskInfo,
  type DiskView,
} from '../src/pages/disk/disk';
import { answerDialog, resetStore, store } from '../src/lib/store.svelte';
import { fail, installFakeBridge, removeFakeBridge, type FakeBridge } from '../src/testing/fakeBridge';
import { flush, GiB, MiB, snap } from './fixtures';

const HOME = '/home/al';

const info = (o: Partial<DiskInfo> = {}): DiskInfo => ({
  volumes: [
    { name: '本机硬盘', mount: '/', total: 500 * GiB, free: 120 * GiB, internal: true },
    { name: 'USB', mount: '/media/al/USB', total: 64 * GiB, free: 2 * GiB, internal: false },
  ],
  bootRead: 3 * GiB,
  bootWrite: 5 * GiB,
  bootSwap: 0,
  todayWrite: 2 * GiB,
  todaySwap: 0,
  bootTime: Math.floor(Date.now() / 1000) - (2 * 86400 + 3 * 3600 + 60),
  ...o,
});

const view = (path: string, o: Partial<DiskView> = {}): DiskView => ({
  path,
  node: null,
  big: [],
  scanning: null,
  ...o,
});
const node = (items: { name: string; size: number; dir: boolean }[], at = Date.now()) => ({
  size: items.reduce((a, i) => a + i.size, 0),
  items,
  restCount: 0,
  restSize: 0,
  at,
});

let fb: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  resetStore();
  store.snap = snap();
  store.view = 'disk';
});
afterEach(() => {
  cleanup();
  resetStore();
  removeFakeBridge();
  vi.useRealTimers();
});

const resolve = (p: string) => (p === '~' ? HOME : p);

describe('disk words', () => {
  it('roots: home, programs, then external volumes by name', () => {
    expect(rootsOf(info()).map((r) => [r.label, r.path])).toEqual([
      ['家目录', '~'],
      ['应用程序', '/usr'],
      ['USB', '/media/al/USB'],
    ]);
  });

  it('paths compare whole components', () => {
    expect(within('/home/al/x', HOME)).toBe(true);
    expect(within('/home/alice', HOME)).toBe(false);
    expect(relPath('/home/al/a/b.iso', HOME)).toBe('a/b.iso');
    expect(relPath('/home/alice/b.iso', HOME)).toBe('/home/alice/b.iso');
    expect(relPath('/x/b', '/')).toBe('x/b');
  });

  it('breadcrumb from the root down; a folder outside it shows its path', () => {
    const home = { label: '家目录', path: '~' };
    expect(crumbs(home, '/home/al/a/b', HOME)).toEqual([
      { label: '家目录', path: HOME },
      { label: 'a', path: '/home/al/a' },
      { label: 'b', path: '/home/al/a/b' },
    ]);
    expect(crumbs(home, HOME, HOME)).toEqual([{ label: '家目录', path: HOME }]);
    expect(crumbs({ label: 'USB', path: '/media/al/USB' }, '/media/al/USB/x', HOME).map((c) => c.label)).toEqual([
      'USB',
      'x',
    ]);
    expect(crumbs(home, '/etc', HOME)).toEqual([{ label: '/etc', path: '/etc' }]);
  });

  it('listing: streamed while measuring, else the node; uptime, day and header', () => {
    const n = node([{ name: 'a', size: 5, dir: false }]);
    const streamed = [
      { name: 's', size: 1, dir: false },
      { name: 't', size: 9, dir: true },
    ];
    expect(listing(true, streamed, n)).toEqual({ items: [streamed[1], streamed[0]], total: 10 });
    expect(listing(false, streamed, n)).toEqual({ items: n.items, total: 5 });
    expect(listing(true, [], n).total).toBe(5);
    const now = Date.UTC(2026, 0, 10);
    expect(uptime(now / 1000 - (2 * 86400 + 3 * 3600 + 59), now)).toBe('2 天 3 时');
    expect(uptime(now / 1000 - (5 * 3600 + 7 * 60), now)).toBe('5 时 7 分');
    expect(fmtDay(new Date(2024, 2, 7, 12).getTime() / 1000)).toBe('2024-03-07');
    expect(headText(info())).toBe('本机硬盘还剩 120 GB / 共 500 GB');
    expect(headText(info({ volumes: [{ name: 'X', mount: '/x', total: 10 * GiB, free: GiB, internal: false }] }))).toBe(
      'X还剩 1 GB / 共 10 GB',
    );
  });
});

describe('the Trash on the disk page', () => {
  it('is offered only where the core moves files: inside the home folder or an external volume', () => {
    const cases: [string, string | null, boolean][] = [
      ['/home/al/big.iso', HOME, true],
      ['/home/al/Movies/a/b.mkv', HOME, true],
      ['/home/al', HOME, false],
      ['/home/alice/big.iso', HOME, false],
      ['/usr/lib/libbig.so', HOME, false],
      ['/usr/lib/libbig.so', null, false],
      ['/home/al/big.iso', null, false],
      ['/media/al/USB/film.mkv', HOME, true],
      ['/run/media/al/USB/f', HOME, true],
      ['/mnt/data/f', HOME, true],
      ['/media', HOME, false],
      ['/mediax/f', HOME, false],
      ['/home/al/../../etc/passwd', HOME, false],
    ];
    for (const [path, home, want] of cases) expect([path, trashAllowed(path, home)]).toEqual([path, want]);
  });

  it('a file that left takes its size out of the total and of the entry that held it', () => {
    const v = view(HOME, {
      node: {
        size: 5 * GiB,
        items: [
          { name: 'Videos', size: 3 * GiB, dir: true },
          { name: 'Music', size: 2 * GiB, dir: true },
        ],
        restCount: 0,
        restSize: 0,
        at: 1,
      },
      big: [
        { path: '/home/al/Videos/old/film.mkv', size: 2 * GiB, mtime: 1 },
        { path: '/home/al/x.img', size: GiB, mtime: 1 },
      ],
    });
    const after = afterTrash(v, v.big[0]);
    expect(after.big.map((b) => b.path)).toEqual(['/home/al/x.img']);
    expect(after.node!.size).toBe(3 * GiB);
    expect(after.node!.items).toEqual([
      { name: 'Music', size: 2 * GiB, dir: true },
      { name: 'Videos', size: GiB, dir: true },
    ]);
    expect(v.node!.size).toBe(5 * GiB); // the old view is left as it was

    const rest = view(HOME, {
      node: { size: 4 * GiB, items: [{ name: 'a', size: GiB, dir: false }], restCount: 2, restSize: 3 * GiB, at: 1 },
    });
    const r = afterTrash(rest, { path: '/home/al/deep/f', size: GiB, mtime: 1 });
    expect([r.node!.size, r.node!.restSize, r.node!.items[0].size]).toEqual([3 * GiB, 2 * GiB, GiB]);
    expect(afterTrash(view(HOME), { path: '/home/al/f', size: GiB, mtime: 1 }).node).toBeNull();
  });
});

describe('disk page', () => {
  it('opens home without measuring; volumes, today and the boot note', async () => {
    fb = installFakeBridge({ disk_info: info(), disk_cached: (a: any) => view(resolve(a.path)), disk_scan: null });
    render(Disk);
    await flush();
    expect(fb.callsOf('disk_cached')).toEqual([{ path: '~' }]);
    expect(fb.callsOf('disk_scan')).toHaveLength(0);
    expect(screen.getByTestId('disk-head').textContent).toBe('本机硬盘还剩 120 GB / 共 500 GB');
    expect(screen.getAllByTestId('volume')[1].textContent).toContain('/media/al/USB');
    expect(screen.getAllByTestId('volume')[1].querySelector('.warn')!.textContent).toBe('剩 2 GB');
    expect(screen.getByTestId('card-today').textContent).toContain('2 GB');
    // Today's figure counts only from when Velmora started counting; it says so.
    expect(screen.getByTestId('card-today').querySelector('[data-testid="disk-today-since"]')!.textContent).toBe(
      '「今天」从 Velmora 今天开始记时算起',
    );
    expect(screen.getByTestId('disk-boot-note').textContent).toContain(
      '开机 2 天 3 时，一共读了 3 GB、写了 5 GB（交换区 0 B）',
    );
    expect(screen.getByTestId('disk-empty').textContent).toBe(' 还没量过。点「量一下」，整个家目录大概要一两分钟');
    expect(screen.getByTestId('disk-measure').textContent!.trim()).toBe('量一下');
  });

  it('measuring streams items of this folder only; a second click does nothing', async () => {
    let finish!: (v: DiskView) => void;
    fb = installFakeBridge({
      disk_info: info(),
      disk_cached: (a: any) => view(resolve(a.path)),
      disk_scan: () => new Promise<DiskView>((r) => (finish = r)),
    });
    render(Disk);
    await flush();
    await fireEvent.click(screen.getByTestId('disk-measure'));
    await fireEvent.click(screen.getByTestId('disk-measure'));
    expect(fb.callsOf('disk_scan')).toEqual([{ path: HOME }]);
    fb.fire('disk-item', { root: HOME, item: { name: 'Movies', size: 3 * GiB, dir: true } });
    fb.fire('disk-item', { root: '/elsewhere', item: { name: 'other', size: 9 * GiB, dir: true } });
    fb.fire('disk-item', { root: HOME, item: { name: 'a.txt', size: 4096, dir: false } });
    await flush();
    expect(screen.getAllByTestId('disk-row').map((r) => r.querySelector('.name')!.textContent)).toEqual([
      'Movies',
      'a.txt',
    ]);
    expect(screen.getByTestId('disk-status').textContent!.trim()).toBe('正在量… 已量完 2 项，3 GB');
    expect((screen.getByTestId('disk-measure') as HTMLButtonElement).disabled).toBe(true);
    finish(
      view(HOME, {
        node: node(
          [
            { name: 'Movies', size: 3 * GiB, dir: true },
            { name: 'a.txt', size: 4096, dir: false },
          ],
          new Date(2026, 0, 1, 9, 5).getTime(),
        ),
      }),
    );
    await flush();
    expect(screen.getByTestId('disk-status').textContent!.trim()).toBe('共 3 GB · 09:05 量的');
    expect(screen.getByTestId('disk-measure').textContent!.trim()).toBe('重新量');
  });

  it('re-entry while the core measures home: shows measuring and asks until it is done', async () => {
    let scanning: string | null = HOME;
    fb = installFakeBridge({
      disk_info: info(),
      disk_cached: (a: any) =>
        view(resolve(a.path), {
          scanning,
          node: scanning ? null : node([{ name: 'Done', size: 50 * MiB, dir: true }]),
        }),
      disk_scan: fail('还在量别的文件夹，等它量完'),
    });
    render(Disk);
    await flush();
    expect(screen.getByTestId('disk-status').textContent).toContain('正在量…');
    fb.fire('disk-item', { root: HOME, item: { name: 'Streamed', size: MiB, dir: true } });
    await flush();
    expect(screen.getAllByTestId('disk-row')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(screen.getByTestId('disk-status').textContent).toContain('正在量…');
    scanning = null;
    await vi.advanceTimersByTimeAsync(2000);
    expect(screen.getByTestId('disk-status').textContent).toContain('共 50 MB');
    const asked = fb.callsOf('disk_cached').length;
    await vi.advanceTimersByTimeAsync(6000);
    expect(fb.callsOf('disk_cached').length).toBe(asked); // the watch has stopped
    expect(fb.callsOf('disk_scan')).toHaveLength(0);
  });

  it('while the core measures another folder the page says so, and clears it when that ends', async () => {
    let scanning: string | null = '/x';
    fb = installFakeBridge({ disk_info: info(), disk_cached: (a: any) => view(resolve(a.path), { scanning }) });
    render(Disk);
    await flush();
    expect(screen.getByTestId('disk-empty').textContent).toBe('正在量 /x，量完再来');
    fb.fire('disk-item', { root: '/x', item: { name: 'other', size: MiB, dir: true } });
    await flush();
    expect(screen.queryAllByTestId('disk-row')).toHaveLength(0);
    scanning = null;
    await vi.advanceTimersByTimeAsync(2000);
    expect(screen.getByTestId('disk-empty').textContent).toContain('还没量过');
    expect((screen.getByTestId('disk-measure') as HTMLButtonElement).disabled).toBe(false);
  });

  it('leaving the folder being measured: the folder on screen is asked again when it ends', async () => {
    let finish: ((v: DiskView) => void) | null = null;
    const code = '/home/al/Code';
    fb = installFakeBridge({
      disk_info: info(),
      disk_cached: (a: any) =>
        view(resolve(a.path), {
          node: a.path === '~' || a.path === HOME ? node([{ name: 'Code', size: 30 * MiB, dir: true }]) : null,
          scanning: finish ? code : null,
        }),
      disk_scan: () => new Promise<DiskView>((r) => (finish = r)),
    });
    render(Disk);
    await flush();
    await fireEvent.click(screen.getAllByTestId('disk-row')[0]);
    await flush();
    expect(fb.callsOf('disk_scan')).toEqual([{ path: code }]);
    await fireEvent.click(screen.getAllByTestId('crumb')[0]);
    await flush();
    expect(screen.getByTestId('disk-status').textContent).toContain('共 30 MB');
    fb.replies.disk_cached = (a: any) =>
      view(resolve(a.path), { node: node([{ name: 'Code', size: 31 * MiB, dir: true }]) });
    finish!(view(code, { node: node([]) }));
    await flush();
    expect(screen.getByTestId('disk-status').textContent).toContain('共 31 MB');
    expect((screen.getByTestId('disk-measure') as HTMLButtonElement).disabled).toBe(false);
  });

  it('a subfolder never measured is measured at once; a root is not; another measurement blocks', async () => {
    const home = view(HOME, { node: node([{ name: 'Code', size: 30 * MiB, dir: true }]) });
    fb = installFakeBridge({
      disk_info: info(),
      disk_cached: (a: any) =>
        a.path === '~' ? home : a.path === '/media/al/USB' ? view(a.path, { scanning: '/x' }) : view(a.path),
      disk_scan: (a: any) => view(a.path, { node: node([]) }),
    });
    render(Disk);
    await flush();
    await fireEvent.click(screen.getAllByTestId('disk-row')[0]);
    await flush();
    expect(fb.callsOf('disk_scan')).toEqual([{ path: '/home/al/Code' }]);
    expect(screen.getAllByTestId('crumb').map((c) => c.textContent)).toEqual(['家目录']);
    expect(screen.getByTestId('crumb-last').textContent).toBe('Code');
    const usb = screen.getAllByTestId('disk-root').find((b) => b.textContent === 'USB')!;
    await fireEvent.click(usb);
    await flush();
    expect(fb.callsOf('disk_scan')).toHaveLength(1);
    expect(screen.getByTestId('disk-empty').textContent).toBe('正在量 /x，量完再来');
    expect((screen.getByTestId('disk-measure') as HTMLButtonElement).disabled).toBe(true);
  });

  it('a big file moved to the Trash leaves the list without a new measurement', async () => {
    const big = [
      { path: '/home/al/Movies/film.mkv', size: 4 * GiB, mtime: 1700000000 },
      { path: '/home/al/disk.img', size: GiB, mtime: 1700000000 },
    ];
    fb = installFakeBridge({
      disk_info: info(),
      disk_cached: () => view(HOME, { node: node([{ name: 'Movies', size: 4 * GiB, dir: true }]), big }),
      disk_trash: null,
      disk_scan: null,
    });
    render(Disk);
    await flush();
    expect(screen.getAllByTestId('big-row').map((r) => r.querySelector('.name')!.textContent)).toEqual([
      'Movies/film.mkv',
      'disk.img',
    ]);
    await fireEvent.click(screen.getAllByTestId('big-trash')[0]);
    expect(store.dialog!.title).toBe('移到回收站？');
    expect(store.dialog!.body).toBe('Movies/film.mkv（4.0 GB）。在回收站里能「放回原处」，清空回收站才真正腾出空间。');
    answerDialog('yes');
    await flush();
    expect(fb.callsOf('disk_trash')).toEqual([{ path: '/home/al/Movies/film.mkv' }]);
    expect(screen.getAllByTestId('big-row')).toHaveLength(1);
    // The folder that held it and the total no longer count it.
    expect(screen.getAllByTestId('disk-size').map((e) => e.textContent)).toEqual([expect.stringMatching(/^0( B)?$/)]);
    expect(screen.getByTestId('disk-status').textContent).not.toContain('4 GB');
    expect(store.toasts.map((t) => t.text)).toContain('已移到回收站');
    expect(fb.callsOf('disk_scan')).toHaveLength(0);
    fb.replies.disk_trash = fail('没移成，可能没权限或者文件已经不在了');
    await fireEvent.click(screen.getAllByTestId('big-trash')[0]);
    answerDialog('yes');
    await flush();
    expect(screen.getAllByTestId('big-row')).toHaveLength(1);
    expect(store.toasts.find((t) => t.kind === 'err')!.text).toBe('没移成，可能没权限或者文件已经不在了');
  });

  it('two entries shown under one name: two rows with their own sizes, and a refused move says why', async () => {
    const twin = 'movie\uFFFD.mkv';
    const big = [
      { path: `${HOME}/${twin}`, size: 2 * GiB, mtime: 1700000000 },
      { path: `${HOME}/${twin}`, size: GiB, mtime: 1700000000 },
    ];
    const refused = '同一个文件夹里有几个名字显示得一模一样（有的名字不是 UTF-8），分不清是哪一个，没有动它';
    fb = installFakeBridge({
      disk_info: info(),
      disk_cached: () =>
        view(HOME, {
          node: node([
            { name: twin, size: 2 * GiB, dir: false },
            { name: twin, size: GiB, dir: false },
          ]),
          big,
        }),
      disk_trash: fail(refused),
      disk_scan: null,
    });
    render(Disk);
    await flush();
    expect(screen.getAllByTestId('disk-size').map((e) => e.textContent)).toEqual(['2.0 GB', '1.0 GB']);
    expect(screen.getAllByTestId('big-row').map((r) => r.querySelector('.size')!.textContent)).toEqual([
      '2.0 GB',
      '1.0 GB',
    ]);
    await fireEvent.click(screen.getAllByTestId('big-trash')[1]);
    answerDialog('yes');
    await flush();
    expect(store.toasts.find((t) => t.kind === 'err')!.text).toBe(refused);
    expect(screen.getAllByTestId('big-row')).toHaveLength(2);
  });

  it('the programs root: no Trash for its files, and its empty text does not speak of the home folder', async () => {
    fb = installFakeBridge({
      disk_info: info(),
      disk_cached: (a: any) =>
        a.path === '~'
          ? view(HOME)
          : view(a.path, {
              big: [{ path: '/usr/lib/libhuge.so', size: GiB, mtime: 1700000000 }],
            }),
      disk_scan: null,
    });
    render(Disk);
    await flush();
    expect(screen.getByTestId('disk-empty').textContent).toContain('整个家目录大概要一两分钟');
    await fireEvent.click(screen.getAllByTestId('disk-root').find((b) => b.textContent === '应用程序')!);
    await flush();
    expect(screen.getByTestId('disk-empty').textContent).not.toContain('家目录');
    expect(screen.getByTestId('disk-empty').textContent).toContain('还没量过');
    expect(screen.getAllByTestId('big-row')).toHaveLength(1);
    expect(screen.queryAllByTestId('big-trash')).toHaveLength(0);
  });

  it('polls disk_info every 10 s only while shown, and stops with the page', async () => {
    fb = installFakeBridge({ disk_info: info(), disk_cached: (a: any) => view(resolve(a.path)) });
    const r = render(Disk);
    await flush();
    await vi.advanceTimersByTimeAsync(10000);
    expect(fb.callsOf('disk_info')).toHaveLength(2);
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    await vi.advanceTimersByTimeAsync(30000);
    expect(fb.callsOf('disk_info')).toHaveLength(2);
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
    r.unmount();
    await vi.advanceTimersByTimeAsync(30000);
    expect(fb.callsOf('disk_info')).toHaveLength(2);
    expect(fb.listeners('disk-item')).toBe(0);
  });
});
