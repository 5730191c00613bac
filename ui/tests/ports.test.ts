import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import Ports from '../src/pages/ports/Ports.svelte';
import PortClean from '../src/pages/ports/PortClean.svelte';
import PortDetail from '../src/overlays/PortDetail.svelte';
import {
  bindWord,
  filterRows,
  idlePortCandidates,
  idleText,
  nextChecks,
  normQuery,
  notAPort,
  portOrigin,
  portPurpose,
  debugTagIndex,
  quoteCmd,
  readIdleSecs,
  shortPath,
  sortRows,
  type PortHolder,
  type PortRow,
  type PortView,
} from '../src/pages/ports/ports';
import { setHome } from '../src/lib/home';
import { cleanIdlePorts, closePort, summaryLine } from '../src/pages/ports/portActions';
import { answerDialog, resetStore, store } from '../src/lib/store.svelte';
import { fail, installFakeBridge, removeFakeBridge, type FakeBridge } from '../src/testing/fakeBridge';
import { flush, macWordsIn, MiB, proc, settings, snap } from './fixtures';

// The home the core reports; paths in it read "~".
beforeAll(() => setHome('/home/me'));

const NOW = 1_700_000_100_000;

function row(o: Partial<PortRow> & { port: number; pid: number }): PortRow {
  return {
    proto: 'TCP',
    addrs: ['127.0.0.1'],
    exposed: false,
    name: `p${o.pid}`,
    app: '',
    user: 'me',
    uid: 1000,
    exe: `/usr/bin/p${o.pid}`,
    start: 1_699_990_000,
    cpu: 0,
    mem: 50 * MiB,
    cwd: '/home/me/proj',
    cmd: [`p${o.pid}`],
    conns: 0,
    rx: 0,
    tx: 0,
    idle: 0,
    watched: 0,
    launchd: false,
    ...o,
  };
}

const idleRow = (o: Partial<PortRow> & { port: number; pid: number }) => row({ watched: 9000, idle: 8000, ...o });

describe('port words', () => {
  it('place words, mapped addresses included', () => {
    expect(bindWord('*')).toBe('所有网卡：本机、局域网里别的电脑都能连');
    expect(bindWord('::')).toBe('所有网卡：本机、局域网里别的电脑都能连');
    expect(bindWord('::ffff:0.0.0.0')).toBe('所有网卡：本机、局域网里别的电脑都能连');
    expect(bindWord('127.0.0.1')).toBe('只有本机能连');
    expect(bindWord('::ffff:127.0.0.1')).toBe('只有本机能连');
    expect(bindWord('::1')).toBe('只有本机能连');
    expect(bindWord('192.168.1.5')).toBe('只在这个地址上：同一个网络里的电脑能连');
  });

  it('idle text: in use, unwatched, never used and measured', () => {
    expect(idleText(row({ port: 1, pid: 1, conns: 2, watched: 100, idle: 100 }))).toBe('在用');
    expect(idleText(row({ port: 1, pid: 1, watched: 100, idle: 10 }))).toBe('在用');
    expect(idleText(row({ port: 1, pid: 1 }))).toBe('—');
    expect(idleText(row({ port: 1, pid: 1, watched: 100, idle: 95 }))).toBe('≥ 1 分钟');
    expect(idleText(row({ port: 1, pid: 1, watched: 90000, idle: 7300 }))).toBe('2 小时');
    expect(idleText(row({ port: 1, pid: 1, watched: 190010, idle: 190000 }))).toBe('≥ 2 天');
  });

  it('origin and short paths', () => {
    expect(portOrigin({ exe: '/Applications/Foo.app/Contents/MacOS/foo', cwd: '/', app: 'Foo', name: 'foo' })).toBe(
      'Foo',
    );
    expect(portOrigin({ exe: '/Applications/Foo.app/Contents/MacOS/foo', cwd: '', app: '系统', name: 'foo' })).toBe(
      'Foo',
    );
    expect(portOrigin({ exe: '/usr/bin/node', cwd: '/home/me/web', app: 'node', name: 'node' })).toBe('~/web');
    expect(portOrigin({ exe: '/usr/sbin/cupsd', cwd: '/', app: 'CUPS', name: 'cupsd' })).toBe('CUPS');
    expect(portOrigin({ exe: '/usr/sbin/cupsd', cwd: '/', app: '', name: 'cupsd' })).toBe('/usr/sbin');
    expect(shortPath('~/web')).toBe('~/web');
    expect(shortPath('~/work/projects/website')).toBe('…/website');
    expect(shortPath('~/work/projects/site')).toBe('…/projects/site');
    expect(shortPath('~/work/projects/api/src')).toBe('…/api/src');
  });

  it('copy quotes every argument that a shell would change', () => {
    expect(quoteCmd(['node', 'server.js', '--port=8080', 'a,b:c@d%e+f/g.h-i_j'])).toBe(
      'node server.js --port=8080 a,b:c@d%e+f/g.h-i_j',
    );
    expect(quoteCmd(['echo', 'two words', "it's", '$HOME', '', 'a;b', '*'])).toBe(
      `echo 'two words' 'it'\\''s' '$HOME' '' 'a;b' '*'`,
    );
  });

  it('stored threshold reads as one of the four, else 2 hours', () => {
    expect(readIdleSecs('21600')).toBe(21600);
    expect(readIdleSecs('999')).toBe(7200);
    expect(readIdleSecs(null)).toBe(7200);
    expect(readIdleSecs('')).toBe(7200);
  });
});

describe('filter and sort', () => {
  const rows = [
    row({ port: 80, pid: 1 }),
    row({ port: 8000, pid: 2 }),
    row({ port: 1080, pid: 3 }),
    row({ port: 53, pid: 4, proto: 'UDP', uid: 0, name: 'dnsmasq' }),
    row({ port: 22, pid: 80, exposed: true, uid: null }),
  ];
  const f = (o: Partial<Parameters<typeof filterRows>[1]>) =>
    filterRows(rows, { proto: 'all', who: 'all', exposedOnly: false, query: '', ...o }, 1000, () => '').map(
      (r) => r.port,
    );

  it('":80" matches ports beginning with 80 and the pid 80, not 1080', () => {
    expect(normQuery(' ：80 ')).toBe('80');
    expect(f({ query: ':80' })).toEqual([80, 8000, 22]);
    expect(f({ query: 'DNS' })).toEqual([53]);
    expect(f({ proto: 'TCP' })).toEqual([80, 8000, 1080, 22]);
    expect(f({ who: 'mine' })).toEqual([80, 8000, 1080]);
    expect(f({ who: 'others' })).toEqual([53, 22]);
    expect(f({ exposedOnly: true })).toEqual([22]);
  });

  it('a port query past 65535 is not a port; anything else is', () => {
    expect(notAPort(':65536')).toBe('65536');
    expect(notAPort(' ：99999 ')).toBe('99999');
    expect(notAPort(':65535')).toBeNull();
    expect(notAPort('70000')).toBeNull(); // a pid, perhaps
    expect(notAPort(':80a')).toBeNull();
  });

  it('purpose from an index of debugging tags answers as the search over the processes', () => {
    const procs = [proc({ pid: 5, tags: ['无界面', '调试端口 9222'] }), proc({ pid: 6 })];
    const idx = debugTagIndex(procs);
    for (const [port, name, pid] of [
      [9222, 'chrome', 5],
      [9229, 'node', 6],
      [6379, 'redis-server', 7],
      [1, 'x', 8],
    ] as const)
      expect(portPurpose(port, name, pid, idx)).toBe(portPurpose(port, name, pid, procs));
    expect(portPurpose(9222, 'chrome', 5, idx)).toBe('浏览器调试端口 9222（自动化、录屏脚本开的）');
  });

  it('a browser asked for any free port (tag 0) is described by the port it got', () => {
    const procs = [proc({ pid: 5, tags: ['调试端口 0'] }), proc({ pid: 6, tags: ['调试端口 9222'] })];
    for (const p of [procs, debugTagIndex(procs)]) {
      expect(portPurpose(41961, 'chrome', 5, p)).toBe('浏览器调试端口 41961（自动化、录屏脚本开的）');
      // A fixed port keeps the tag's own number, even on another row of the process.
      expect(portPurpose(41962, 'chrome', 6, p)).toBe('浏览器调试端口 9222（自动化、录屏脚本开的）');
    }
  });

  it('idle sorts in-use as -1 and unwatched as -2; ties by port then pid', () => {
    const r = [
      row({ port: 3, pid: 1, watched: 100, idle: 90 }),
      row({ port: 1, pid: 2, conns: 1 }),
      row({ port: 2, pid: 3 }),
      row({ port: 4, pid: 4, watched: 100, idle: 90 }),
    ];
    expect(sortRows(r, 'idle', true).map((x) => x.port)).toEqual([3, 4, 1, 2]);
    expect(sortRows(r, 'idle', false).map((x) => x.port)).toEqual([2, 1, 3, 4]);
    expect(sortRows(r, 'port', false).map((x) => x.port)).toEqual([1, 2, 3, 4]);
  });
});

describe('idle-port candidates', () => {
  it('only own processes whose every port is idle past the threshold and not kept', () => {
    const rows = [
      idleRow({ port: 3000, pid: 10 }),
      idleRow({ port: 3001, pid: 11 }),
      row({ port: 3002, pid: 11, conns: 1 }), // one port in use
      idleRow({ port: 3003, pid: 12, uid: 0 }), // not mine
      idleRow({ port: 3004, pid: 13, idle: 5 * 3600, watched: 6 * 3600 }), // below 6 h
      idleRow({ port: 3005, pid: 14 }), // kept
      idleRow({ port: 3006, pid: 15, name: 'mysqld', idle: 9000 }),
      idleRow({ port: 5000, pid: 16, proto: 'UDP', idle: 30000, watched: 30010 }),
      idleRow({ port: 4000, pid: 16, idle: 30000, watched: 30010 }),
    ];
    const c2h = idlePortCandidates(rows, 7200, 1000, ['TCP:3005'], NOW);
    expect(c2h.map((c) => c.pid)).toEqual([16, 13, 10, 15]);
    expect(c2h[0].ports).toEqual([
      { proto: 'TCP', port: 4000 },
      { proto: 'UDP', port: 5000 },
    ]);
    expect(c2h[0].atLeast).toBe(true);
    expect(c2h[0].why).toBe('至少 8 小时 20 分没人连过，在 ~/proj 启动的');
    expect(c2h[3].safe).toBe(false);
    expect(c2h[3].why).toBe('是 MySQL 数据库，别的程序可能要用');
    expect(idlePortCandidates(rows, 21600, 1000, ['TCP:3005'], NOW).map((c) => c.pid)).toEqual([16]);
  });

  it('risk notes for editor plug-ins, app bundles and services', () => {
    const c = idlePortCandidates(
      [
        idleRow({ port: 1, pid: 1, exe: '/home/me/.vscode/extensions/x/bin/server' }),
        idleRow({ port: 2, pid: 2, exe: '/Applications/Foo.app/Contents/MacOS/foo', app: 'Foo' }),
        idleRow({ port: 3, pid: 3, launchd: true }),
      ],
      1800,
      1000,
      [],
      NOW,
    );
    expect(c.map((x) => x.why)).toEqual([
      '是编辑器插件开的，关了插件会出问题',
      '是「Foo」自己用的端口，关了它可能出问题',
      '是开机自启项，关了会被马上重开；要停得先停用自启项',
    ]);
  });

  it('check boxes keep the user choice until the threshold changes or a new candidate comes', () => {
    const cands = idlePortCandidates(
      [idleRow({ port: 1, pid: 1 }), idleRow({ port: 2, pid: 2 }), idleRow({ port: 3, pid: 3, name: 'nginx' })],
      7200,
      1000,
      [],
      NOW,
    );
    let s = nextChecks(null, 7200, cands);
    expect([...s.checked].sort()).toEqual([1, 2]);
    s = { ...s, checked: new Set([2]) }; // the user unticks pid 1
    s = nextChecks(s, 7200, [...cands]); // a refresh
    expect([...s.checked]).toEqual([2]);
    s = nextChecks(
      s,
      7200,
      cands.filter((c) => c.pid !== 2),
    ); // "保留" on pid 2
    expect([...s.checked]).toEqual([]);
    s = nextChecks(
      s,
      1800,
      cands.filter((c) => c.pid !== 2),
    );
    expect([...s.checked]).toEqual([1]);
  });
});

let fb: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  resetStore();
  store.snap = snap();
  store.settings = settings();
  store.view = 'ports';
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  resetStore();
  removeFakeBridge();
  vi.useRealTimers();
});

describe('ports page', () => {
  it('lists rows, polls every 2 s only while shown, and opens the detail', async () => {
    let hidden = false;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    try {
      fb = installFakeBridge({
        list_ports: [
          row({ port: 8080, pid: 42, name: 'node', exposed: true, addrs: ['*'] }),
          row({ port: 53, pid: 7, proto: 'UDP' }),
        ],
      });
      render(Ports);
      await flush();
      expect(screen.getAllByTestId('port-row')).toHaveLength(1);
      expect(screen.getByTestId('ports-head').textContent).toContain('1 个在监听');
      expect(screen.getByTestId('ports-head').textContent).toContain('1 个局域网能连');
      await vi.advanceTimersByTimeAsync(2000);
      expect(fb.callsOf('list_ports')).toHaveLength(2);
      hidden = true;
      await vi.advanceTimersByTimeAsync(10_000);
      expect(fb.callsOf('list_ports')).toHaveLength(2);
      hidden = false;
      await fireEvent.click(screen.getByText('全部'));
      expect(screen.getAllByTestId('port-row')).toHaveLength(2);
      await fireEvent.click(screen.getAllByTestId('port-row')[1]);
      expect(store.portDetail).toEqual({ proto: 'TCP', port: 8080 });
    } finally {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
    }
  });

  it('the filter menu counts its choices and closes on a press outside it, not inside', async () => {
    fb = installFakeBridge({
      list_ports: [row({ port: 8080, pid: 42, exposed: true, addrs: ['*'] }), row({ port: 9000, pid: 43 })],
    });
    render(Ports);
    await flush();
    await fireEvent.click(screen.getByText('筛选 ▾'));
    await fireEvent.click(screen.getByLabelText('局域网能连的'));
    expect(screen.getAllByTestId('port-row')).toHaveLength(1);
    await fireEvent.mouseDown(screen.getByText('我的'));
    expect(screen.getByText('谁的端口')).toBeTruthy();
    await fireEvent.mouseDown(screen.getByTestId('ports-table'));
    expect(screen.queryByText('谁的端口')).toBeNull();
    const button = screen.getByText('筛选 · 1 ▾');
    expect(button.classList.contains('active')).toBe(true);
    await fireEvent.click(button);
    await fireEvent.click(screen.getByText('全部清掉'));
    expect(screen.getByText('筛选 ▾').classList.contains('active')).toBe(false);
    expect(screen.getAllByTestId('port-row')).toHaveLength(2);
    // Escape closes it too, and the focus goes back to its button.
    await fireEvent.mouseDown(screen.getByTestId('ports-table'));
    await fireEvent.click(screen.getByText('筛选 ▾'));
    screen.getByLabelText('局域网能连的').focus();
    await fireEvent.keyDown(screen.getByLabelText('局域网能连的'), { key: 'Escape' });
    expect(screen.queryByText('谁的端口')).toBeNull();
    expect(document.activeElement).toBe(screen.getByText('筛选 ▾'));
  });

  it("another user's port shows its owner and offers no close; nothing else is drawn for it", async () => {
    fb = installFakeBridge({
      list_ports: [row({ port: 631, pid: 0, name: '', uid: 0, user: 'root', start: 0, exe: '', cwd: '', cmd: [] })],
    });
    render(Ports);
    await flush();
    const r = screen.getByTestId('port-row');
    expect(r.textContent).toContain('读不到');
    expect(r.textContent).toContain('root');
    expect(r.querySelector('.who')!.textContent).not.toMatch(/\b0\b/); // no pid 0
    const close = r.querySelector<HTMLButtonElement>('[data-testid="port-close"]')!;
    expect(close.disabled).toBe(true);
    expect(close.parentElement!.title).toBe('读不到占着它的进程（root 的），没法从这里结束');
  });

  it('draws only the rows in view of a long table', async () => {
    fb = installFakeBridge({
      list_ports: Array.from({ length: 2000 }, (_, i) => row({ port: 1024 + i, pid: 5000 + i })),
    });
    render(Ports);
    await flush();
    expect(screen.getByTestId('ports-head').textContent).toContain('2000 个在监听');
    const drawn = screen.getAllByTestId('port-row').length;
    expect(drawn).toBeGreaterThan(10);
    expect(drawn).toBeLessThan(60);
  }, 30_000);

  it('an unchanged table is kept and only ages; the sort mark is the arrow of the other tables', async () => {
    let n = 0;
    const first = [row({ port: 8080, pid: 42, watched: 600, idle: 100 }), row({ port: 9000, pid: 43 })];
    fb = installFakeBridge({ list_ports: () => (n++ === 0 ? first : { unchanged: true, age: 4 }) });
    render(Ports);
    await flush();
    await vi.advanceTimersByTimeAsync(2000);
    const calls = fb.callsOf('list_ports');
    expect(calls).toHaveLength(2);
    expect(calls[0].have).toBeUndefined();
    expect(calls[1].have).toBe(calls[0].tag);
    expect(screen.getAllByTestId('port-row')).toHaveLength(2);
    await fireEvent.click(document.querySelector('[data-sort="idle"]')!);
    // 104 s idle, 604 watched: "1 分钟", untracked row stays "—".
    expect(screen.getAllByTestId('port-row').map((r) => r.dataset.port)).toEqual(['8080', '9000']);
    expect(screen.getAllByTestId('port-row')[0].textContent).toContain('1 分钟');
    expect(screen.getAllByTestId('port-row')[1].textContent).toContain('—');
    expect(document.querySelector('[data-sort="idle"]')!.textContent).toBe('闲了▼');
    await fireEvent.click(document.querySelector('[data-sort="port"]')!);
    expect(document.querySelector('[data-sort="port"]')!.textContent).toBe('端口▲');
  });

  it('a colon query past the largest port says so', async () => {
    fb = installFakeBridge({ list_ports: [row({ port: 8080, pid: 42 })] });
    render(Ports);
    await flush();
    await fireEvent.input(screen.getByTestId('ports-search'), { target: { value: ':70000' } });
    expect(screen.getByTestId('ports-empty').textContent).toContain('「:70000」不是端口：端口号最大是 65535');
    await fireEvent.input(screen.getByTestId('ports-search'), { target: { value: ':7000' } });
    expect(screen.getByTestId('ports-empty').textContent).toContain('没找到「:7000」');
  });

  it('a failed read keeps the last list and says so', async () => {
    let n = 0;
    fb = installFakeBridge({
      list_ports: () => (n++ === 0 ? [row({ port: 8080, pid: 42 })] : Promise.reject('boom')),
    });
    render(Ports);
    await flush();
    await vi.advanceTimersByTimeAsync(2000);
    expect(screen.getAllByTestId('port-row')).toHaveLength(1);
    expect(store.toasts.map((t) => t.text)).toContain('读端口失败：boom');
  });
});

describe('idle-port clean dialog', () => {
  it('unticked boxes survive a refresh of the rows and a "保留" on another row', async () => {
    fb = installFakeBridge({ save_settings: (a) => a.settings });
    const rows = [idleRow({ port: 3000, pid: 10 }), idleRow({ port: 3001, pid: 11 }), idleRow({ port: 3002, pid: 12 })];
    const onclose = vi.fn();
    const { rerender } = render(PortClean, { rows, onclose });
    const box = (pid: number) =>
      screen
        .getAllByTestId('clean-cand')
        .find((e) => e.dataset.pid === String(pid))!
        .querySelector('input')!;
    expect(box(10).checked).toBe(true);
    await fireEvent.click(box(10));
    expect(box(10).checked).toBe(false);
    await rerender({ rows: rows.map((r) => ({ ...r })), onclose });
    expect(box(10).checked).toBe(false);
    expect(box(11).checked).toBe(true);
    const cand12 = screen.getAllByTestId('clean-cand').find((e) => e.dataset.pid === '12')!;
    await fireEvent.click(cand12.querySelector('button')!);
    await flush();
    expect(store.settings!.keepPorts).toEqual(['TCP:3002']);
    expect(screen.getAllByTestId('clean-cand')).toHaveLength(2);
    expect(box(10).checked).toBe(false);
    expect(screen.getByTestId('clean-sum').textContent).toContain('关 1 个端口（结束 1 个进程）');
  });

  it('takes the keyboard: focus inside, Tab kept in, Enter cleans, Escape closes and gives the focus back', async () => {
    fb = installFakeBridge({ list_ports: [] });
    const opener = document.createElement('button');
    document.body.appendChild(opener);
    opener.focus();
    try {
      const onclose = vi.fn();
      const rows = [idleRow({ port: 3000, pid: 10 })];
      const { unmount } = render(PortClean, { rows, onclose });
      await flush();
      const dlg = screen.getByRole('dialog');
      expect(document.activeElement).toBe(screen.getByText('清理'));
      const last = screen.getByText('清理');
      await fireEvent.keyDown(last, { key: 'Tab' });
      expect(dlg.contains(document.activeElement)).toBe(true);
      last.focus();
      await fireEvent.keyDown(last, { key: 'Tab', shiftKey: true });
      expect(document.activeElement).toBe(screen.getByText('取消'));
      await fireEvent.keyDown(window, { key: 'Escape' });
      expect(onclose).toHaveBeenCalledWith(false);
      unmount();
      expect(document.activeElement).toBe(opener);

      // Enter on the box list runs the default 清理, then closes the result.
      const onclose2 = vi.fn();
      render(PortClean, { rows, onclose: onclose2 });
      await flush();
      const box = screen.getByTestId('clean-cand').querySelector('input')!;
      box.focus();
      await fireEvent.keyDown(box, { key: 'Enter' });
      expect(screen.queryByTestId('clean-cand')).toBeNull();
    } finally {
      opener.remove();
    }
  });
});

describe('port detail', () => {
  it('shows holders, addresses and local peers', async () => {
    fb = installFakeBridge({
      port_detail: {
        addrs: ['127.0.0.1', '::ffff:10.0.0.2'],
        exposed: true,
        holders: [
          { pid: 42, name: 'node', app: '', user: 'me', uid: 1000, ppid: 1, cpu: 1, mem: MiB, start: 1_699_990_000 },
        ],
        conns: [
          {
            raddr: '127.0.0.1',
            rport: 50000,
            state: 'ESTABLISHED',
            rx: 10,
            tx: 20,
            pid: 42,
            peerPid: 77,
            peerName: 'curl',
          },
          {
            raddr: '::ffff:127.0.0.1',
            rport: 50001,
            state: 'ESTABLISHED',
            rx: 1,
            tx: 1,
            pid: 42,
            peerPid: null,
            peerName: '',
          },
          { raddr: '203.0.113.9', rport: 6000, state: 'TIME_WAIT', rx: 0, tx: 0, pid: 42, peerPid: null, peerName: '' },
        ],
      },
      proc_detail: {
        pid: 42,
        cmd: ['node', 'my server.js'],
        cwd: '/home/me/web',
        parents: [{ pid: 1, name: 'systemd' }],
        launchd: { label: 'web.service', plist: null },
      },
    });
    render(PortDetail, { proto: 'TCP', port: 8080 });
    await flush();
    expect(screen.getByTestId('port-holder').textContent).toContain('node');
    // The service and the adopting init in this desktop's words.
    expect(document.body.textContent).toContain('它由开机自启项 web.service 管着，结束后 systemd 可能马上把它重开');
    expect(document.body.textContent).toContain('（init：系统服务、开机自启项，或者父进程退了被它收养的）');
    expect(macWordsIn()).toEqual([]);
    expect(screen.getByText('只在这个地址上：同一个网络里的电脑能连')).toBeTruthy();
    expect(screen.getByText('本机 2 个 · 别的电脑 0 个')).toBeTruthy();
    expect(screen.getAllByTestId('port-conn')).toHaveLength(3);
    expect(screen.getByText('curl')).toBeTruthy();
    expect(screen.getByText('刚断开')).toBeTruthy();
    expect(screen.getByText(`node 'my server.js'`)).toBeTruthy();
  });

  it('a holder that cannot be read: its user, no pid, and closing refused with the reason', async () => {
    fb = installFakeBridge({
      port_detail: {
        proto: 'TCP',
        port: 631,
        addrs: ['127.0.0.1'],
        exposed: false,
        holders: [{ pid: 0, name: '', app: '', user: 'root', uid: 0, ppid: 0, cpu: 0, mem: 0, start: 0 }],
        conns: [],
      },
    });
    render(PortDetail, { proto: 'TCP', port: 631 });
    await flush();
    const h = screen.getByTestId('port-holder');
    expect(h.textContent).toContain('读不到');
    expect(h.textContent).toContain('root');
    expect(h.textContent).not.toMatch(/\b0\b/);
    // Its owner names who holds it; the row opens nothing, so it is no link.
    expect(screen.getByText('root 的进程占着')).toBeTruthy();
    expect(h.tagName).not.toBe('BUTTON');
    expect(h.textContent).not.toContain('›');
    expect(screen.getByTestId('port-close-blocked').textContent).toBe('读不到占着它的进程（root 的），没法从这里结束');
    expect(screen.getByText('强制关闭端口').closest('button')!.disabled).toBe(true);
    expect(screen.getByText('结束进程').closest('button')!.disabled).toBe(true);
    expect(fb.callsOf('proc_detail')).toEqual([]);
  });
});

// ---- closing a port and the idle-port clean, on the fake bridge ---------

const holder = (o: Partial<PortHolder> & { pid: number }): PortHolder => ({
  name: `p${o.pid}`,
  app: '',
  user: 'me',
  uid: 1000,
  ppid: 1,
  cpu: 0,
  mem: MiB,
  start: 1_699_990_000,
  ...o,
});
const view = (holders: PortHolder[], port = 9229): PortView => ({
  proto: 'TCP',
  port,
  addrs: ['127.0.0.1'],
  exposed: false,
  holders,
  conns: [],
});
const ok = (pid: number) => ({ pid, name: `p${pid}`, ok: true, needAdmin: false, error: '' });
const toasts = () => store.toasts.map((t) => `${t.kind}:${t.text}`);

/** Answers the dialogs as they come, recording each. */
function answering(...answers: string[]) {
  const seen: { title: string; body: string; items?: string[]; warn?: string; buttons: string[] }[] = [];
  const stop = $effectRootless(() => {
    const d = store.dialog;
    if (!d) return;
    seen.push({
      title: d.title,
      body: d.body ?? '',
      items: d.items,
      warn: d.warn,
      buttons: d.buttons.map((b) => b.label),
    });
    answerDialog(answers.shift() ?? 'no');
  });
  return { seen, stop };
}
// A plain poll of the store's dialog, since the flows run outside a component.
function $effectRootless(fn: () => void) {
  const t = setInterval(fn, 5);
  return () => clearInterval(t);
}

describe('closePort', () => {
  it('asks with the texts, ends the holder and says the port is free', async () => {
    let reads = 0;
    fb = installFakeBridge({
      port_detail: () => (reads++ === 0 ? view([holder({ pid: 42, name: 'node' })]) : view([])),
      kill_procs: (a) => a.pids.map(ok),
    });
    const q = answering('yes');
    const freed = closePort('TCP', 9229, { force: true });
    await vi.advanceTimersByTimeAsync(100);
    expect(await freed).toBe(true);
    q.stop();
    expect(q.seen).toEqual([
      {
        title: '强制关闭端口 9229？',
        body: '这个端口是：Node 调试。\n会结束占着它的进程。强制结束不给程序保存的机会，没保存的东西会丢。',
        items: ['node（42） · me'],
        warn: undefined,
        buttons: ['取消', '强制关闭'],
      },
    ]);
    expect(fb.callsOf('kill_procs')).toEqual([{ pids: [42], force: true, tree: false }]);
    expect(toasts()).toContain('ok:端口 9229 空出来了');
  });

  it('several holders and other users: the shared-port body and the password warning', async () => {
    fb = installFakeBridge({
      port_detail: view([holder({ pid: 42 }), holder({ pid: 43, uid: 1001, user: 'bob' })], 3000),
    });
    const q = answering('no');
    const done = closePort('TCP', 3000, { force: false });
    await vi.advanceTimersByTimeAsync(50);
    expect(await done).toBe(false);
    q.stop();
    expect(q.seen[0].title).toBe('关闭端口 3000？');
    expect(q.seen[0].body).toBe(
      '有 2 个进程共用这个端口，要全部结束端口才会空出来。先请程序自己退出，3 秒还没退再问你要不要强制结束。',
    );
    expect(q.seen[0].items).toEqual(['p42（42） · me', 'p43（43） · bob']);
    expect(q.seen[0].warn).toBe('有 1 个是系统或别的用户的进程，要输管理员密码。');
    expect(fb.callsOf('kill_procs')).toEqual([]);
  });

  it('hands what needs rights to kill_admin without asking again; its refusal ends the flow', async () => {
    for (const [adminReply, freed, toast] of [
      [null, true, 'ok:端口 9229 空出来了'],
      [fail('取消了'), false, 'err:没结束成：取消了'],
    ] as const) {
      let reads = 0;
      fb = installFakeBridge({
        port_detail: () =>
          reads++ === 0 || adminReply !== null
            ? view([holder({ pid: 7, uid: 0, user: 'root', name: 'cupsd' })])
            : view([]),
        kill_procs: [{ pid: 7, name: 'cupsd', ok: false, needAdmin: true, error: '没有权限' }],
        kill_admin: adminReply,
        alive: [true],
      });
      store.toasts = [];
      const q = answering('yes');
      const done = closePort('TCP', 9229, { force: true });
      await vi.advanceTimersByTimeAsync(1000);
      expect(await done).toBe(freed);
      q.stop();
      expect(q.seen).toHaveLength(1);
      expect(q.seen[0].warn).toBe('里面有系统进程（cupsd），结束了可能会让电脑出问题，系统也可能马上把它重开。');
      expect(fb.callsOf('kill_admin')).toEqual([{ pids: [7], force: true }]);
      expect(toasts()).toContain(toast);
      removeFakeBridge();
    }
  });

  it('taken again by another process: "又被占上了" with the reason', async () => {
    let reads = 0;
    fb = installFakeBridge({
      port_detail: () => view([holder(reads++ === 0 ? { pid: 42, name: 'node' } : { pid: 99, name: 'node' })]),
      kill_procs: (a) => a.pids.map(ok),
      proc_detail: { pid: 99, parents: [{ pid: 50, name: 'pm2' }], launchd: null },
    });
    const q = answering('yes', 'ok');
    const done = closePort('TCP', 9229, { force: true });
    await vi.advanceTimersByTimeAsync(5000);
    expect(await done).toBe(false);
    q.stop();
    expect(q.seen[1]).toEqual({
      title: '端口 9229 又被占上了',
      body: '结束以后马上被「node」（99）重新占上了。它的父进程是「pm2」（50），多半是父进程看到它退了又把它开了起来；要关掉得先结束父进程。',
      items: undefined,
      warn: undefined,
      buttons: ['知道了'],
    });
    expect(fb.callsOf('port_detail')).toHaveLength(12); // before, then 1 + 10 re-reads
  });

  it('still held after 3 s: polite asks "还被占着" and forces on yes; forced says who holds it', async () => {
    let forced = false;
    fb = installFakeBridge({
      port_detail: () => (forced ? view([]) : view([holder({ pid: 42, name: 'node' })])),
      kill_procs: (a) => {
        forced = a.force;
        return a.pids.map(ok);
      },
    });
    const q = answering('yes', 'yes');
    const done = closePort('TCP', 9229, { force: false });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await done).toBe(true);
    q.stop();
    expect(q.seen.map((d) => d.title)).toEqual(['关闭端口 9229？', '端口 9229 还被占着']);
    expect(q.seen[1].body).toBe(
      '占着它的进程 3 秒了还没退，可能卡住了，或者在等你在它自己的窗口里确认。要强制关闭吗？',
    );
    expect(q.seen[1].items).toEqual(['node（42）']);
    expect(q.seen[1].buttons).toEqual(['再等等', '强制关闭']);
    expect(fb.callsOf('kill_procs').map((c) => c.force)).toEqual([false, true]);

    removeFakeBridge();
    fb = installFakeBridge({
      port_detail: view([holder({ pid: 42, name: 'node' })]),
      kill_procs: (a) => a.pids.map(ok),
    });
    store.toasts = [];
    const done2 = closePort('TCP', 9229, { force: true, confirmed: true });
    await vi.advanceTimersByTimeAsync(5000);
    expect(await done2).toBe(false);
    expect(toasts()).toContain('err:端口 9229 还被 node（42） 占着');
  });

  it('a holder that could not be read is never signalled', async () => {
    fb = installFakeBridge({ port_detail: view([holder({ pid: 0, name: '', uid: 0, user: 'root', start: 0 })], 631) });
    const q = answering('yes');
    expect(await closePort('TCP', 631, { force: true })).toBe(false);
    q.stop();
    expect(q.seen).toEqual([]);
    expect(fb.callsOf('kill_procs')).toEqual([]);
    expect(toasts()).toContain('err:读不到占着它的进程（root 的），没法从这里结束');
  });
});

describe('cleanIdlePorts', () => {
  it('asks politely, checks ten times, forces the rest and sums up', async () => {
    const cands = idlePortCandidates(
      [
        idleRow({ port: 3000, pid: 10, mem: 100 * MiB }),
        idleRow({ port: 3001, pid: 11, mem: 50 * MiB }),
        idleRow({ port: 3002, pid: 11, mem: 50 * MiB }),
        idleRow({ port: 3003, pid: 12 }),
        idleRow({ port: 3004, pid: 13 }),
      ],
      7200,
      1000,
      [],
      NOW,
    );
    const stubborn = new Set([11]);
    const ended = new Set<number>();
    fb = installFakeBridge({
      kill_procs: (a) =>
        a.pids.map((pid: number) => {
          if (pid === 12) return { pid, name: 'p12', ok: false, needAdmin: false, error: '没有权限' };
          if (pid === 13) return { pid, name: 'p13', ok: false, needAdmin: false, error: '进程已经不在了' };
          if (a.force || !stubborn.has(pid)) ended.add(pid);
          return ok(pid);
        }),
      alive: (a) => a.pids.map((pid: number) => pid === 12 || (!ended.has(pid) && pid !== 13)),
    });
    const steps: string[] = [];
    const run = cleanIdlePorts(cands, (t) => steps.push(t));
    await vi.advanceTimersByTimeAsync(10_000);
    const sum = await run;
    expect(steps).toEqual(['正在结束 4 个进程……', '1 个 3 秒没退，强制结束……']);
    expect(fb.callsOf('kill_procs')).toEqual([
      { pids: cands.map((c) => c.pid), force: false, tree: false },
      { pids: [11], force: true, tree: false },
    ]);
    expect(fb.callsOf('alive')).toHaveLength(11); // ten rounds, then all of them once
    expect(sum).toEqual({ ended: 3, forced: 1, ports: 4, mem: 200 * MiB, failed: ['p12：没有权限'] });
    expect(summaryLine(sum)).toBe('结束了 3 个进程，其中 1 个是强制结束的，约腾出 200 MB 内存。');
  });
});
