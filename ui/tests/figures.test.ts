import { afterEach, describe, expect, it } from 'vitest';
import {
  bundlePath,
  groupByApp,
  hasRendererHelpers,
  healthScore,
  memWord,
  statusHeadline,
  topApps,
  type AppGroup,
} from '../src/lib/figures';
import { hangText } from '../src/lib/actions';
import { overviewCards } from '../src/pages/overview/cards';
import type { Proc, Snapshot } from '../src/lib/types';
import { appIconUrl, firstChar, letterTile, resetIconCache } from '../src/lib/appIcon.svelte';
import { installFakeBridge, removeFakeBridge } from '../src/testing/fakeBridge';
import { GiB, MiB, flush, proc, settings, snap, sug } from './fixtures';

afterEach(() => {
  resetIconCache();
  removeFakeBridge();
});

describe('healthScore', () => {
  it.each([
    ['idle machine', snap(), 100, '很好', 'ok'],
    ['total 0 gives no memory penalty', snap({}, { total: 0, used: 0 }), 100, '很好', 'ok'],
    ['80 % memory', snap({}, { used: 0.8 * 16 * GiB }), 92, '很好', 'ok'],
    ['pressure 2', snap({}, { pressure: 2 }), 85, '很好', 'ok'],
    ['thermal 2 and 2 GiB swap', snap({ thermal: 2 }, { swapUsed: 2 * GiB }), 85, '很好', 'ok'],
    ['pressure 4', snap({}, { pressure: 4 }), 65, '还行', 'ok'],
    [
      'pressure 4 and cpu 100',
      snap({ cpu: { total: 100, cores: [], load: [0, 0, 0], brand: '' } }, { pressure: 4 }),
      45,
      '有点卡',
      'warn',
    ],
    [
      'everything bad: −24 is shown as 0',
      snap(
        {
          cpu: { total: 100, cores: [], load: [0, 0, 0], brand: '' },
          gpu: { usage: 90, renderer: 0, usedMem: 0, model: '' },
          thermal: 3,
          suggest: [1, 2, 3, 4, 5, 6].map((pid) => sug({ pid })),
        },
        { used: 16 * GiB, pressure: 4, swapUsed: 5 * GiB },
      ),
      0,
      '很卡',
      'danger',
    ],
  ])('%s', (_n, s, value, word, level) => {
    expect(healthScore(s)).toEqual({ value, word, level });
  });
});

describe('statusHeadline', () => {
  const busy = { total: 90, cores: [], load: [0, 0, 0], brand: '' };
  const procs = [
    proc({ pid: 10, name: 'kernel_task', app: '系统', mem: 9 * GiB, cpu: 5 }),
    proc({ pid: 11, name: 'Chrome Helper', app: 'Chrome', mem: 2 * GiB, cpu: 3 }),
    proc({ pid: 12, name: 'Chrome', app: 'Chrome', mem: 1 * GiB, cpu: 1 }),
    proc({ pid: 13, name: 'cc1plus', app: 'make', mem: 1 * GiB, cpu: 95 }),
  ];

  it('pressure 2 at 60 % memory: warn "内存紧张" naming the top app (system left out)', () => {
    const h = statusHeadline(snap({ procs }, { used: 0.6 * 16 * GiB, pressure: 2 }), settings());
    expect(h).toMatchObject({
      level: 'warn',
      title: '内存紧张',
      detail: '最占内存的是 Chrome，合计 3.0 GB',
      app: 'Chrome',
    });
  });

  it('pressure 4 is danger', () => {
    expect(statusHeadline(snap({ procs }, { pressure: 4 }), settings())).toMatchObject({
      level: 'danger',
      title: '内存严重不够',
    });
  });

  it('a busy CPU alone is only warn and names the busiest process', () => {
    const h = statusHeadline(snap({ procs, cpu: busy }), settings());
    expect(h).toMatchObject({ level: 'warn', title: 'CPU 很忙', detail: '最忙的是 cc1plus（make），95%', pid: 13 });
  });

  it('memory and CPU together: joined titles, the memory app in the detail', () => {
    const h = statusHeadline(snap({ procs, cpu: busy }, { used: 0.95 * 16 * GiB }), settings());
    expect(h.title).toBe('内存紧张，CPU 很忙');
    expect(h.detail).toBe('最占内存的是 Chrome，合计 3.0 GB');
    expect(h.pid).toBeUndefined();
  });

  it('uses the enabled rule threshold, else the default', () => {
    const s = settings();
    s.rules[1].threshold = 50; // memUsed
    const at60 = snap({ procs }, { used: 0.6 * 16 * GiB });
    expect(statusHeadline(at60, s).title).toBe('内存紧张');
    s.rules[1].enabled = false;
    expect(statusHeadline(at60, s).title).toBe('一切正常');
  });

  it('all fine: the figures, or the suggestion note', () => {
    expect(statusHeadline(snap(), null)).toEqual({
      level: 'ok',
      title: '一切正常',
      detail: 'CPU 20% · 内存 50% · 显卡 5%',
    });
    const withSug = snap({ suggest: [sug({ pid: 5, mem: 512 * MiB }), sug({ pid: 6, mem: 512 * MiB })] });
    expect(statusHeadline(withSug, null).detail).toBe('有 2 个可以关的，能腾出 1.0 GB');
  });

  it.each([
    [4, 10, '严重不够'],
    [2, 10, '紧张'],
    [1, 90, '紧张'],
    [1, 89, '够用'],
  ])('memWord(%s, %s) = %s', (p, pct, w) => expect(memWord(p, pct)).toBe(w));
});

describe('app groups', () => {
  const procs = [
    proc({ pid: 0, app: 'kernel' }),
    proc({ pid: 1, name: 'launchd', app: '系统', mem: 5 * GiB }),
    proc({ pid: 2, app: 'Code', exe: '/Applications/Code.app/Contents/Helper', mem: 1 * GiB, cpu: 10 }),
    proc({ pid: 3, app: 'Code', exe: '/Applications/Code.app/Contents/MacOS/Code', mem: 2 * GiB, cpu: 5 }),
    proc({ pid: 4, name: 'WindowServer', app: '系统', mem: 1 * GiB, cpu: 30 }),
  ];

  it('system processes stand alone, pid 0 is skipped, sums and first bundle exe', () => {
    const g = groupByApp(procs);
    expect(g.map((x) => [x.key, x.name, x.n, x.sys])).toEqual([
      ['sys:1', 'launchd', 1, true],
      ['Code', 'Code', 2, false],
      ['sys:4', 'WindowServer', 1, true],
    ]);
    expect(g[1]).toMatchObject({ mem: 3 * GiB, cpu: 15, exe: '/Applications/Code.app/Contents/Helper' });
  });

  it('topApps orders by the metric', () => {
    expect(topApps({ procs }, 'cpu', 2).map((x) => x.key)).toEqual(['sys:4', 'Code']);
    expect(topApps({ procs }, 'mem').map((x) => x.key)).toEqual(['sys:1', 'Code', 'sys:4']);
  });

  it('topApps picks what a full stable sort would, for every metric and size', () => {
    // Ties on purpose: equal values must keep the list's order, as a stable sort does.
    const many = Array.from({ length: 60 }, (_, i) =>
      proc({
        pid: i + 1,
        app: i % 4 === 0 ? '系统' : `App${i % 9}`,
        cpu: (i * 7) % 5,
        mem: ((i * 13) % 6) * GiB,
        gpu: i % 3,
      }),
    );
    for (const metric of ['cpu', 'mem', 'gpu'] as const) {
      const full = [...groupByApp(many)].sort((a, b) => b[metric] - a[metric]);
      for (const n of [0, 1, 3, 8, 100]) {
        expect(topApps({ procs: many }, metric, n).map((g) => g.key)).toEqual(full.slice(0, n).map((g) => g.key));
      }
    }
  });

  it('a new process list is grouped anew', () => {
    const first = [proc({ pid: 5, app: 'A', mem: 1 }), proc({ pid: 6, app: 'B', mem: 2 })];
    expect(topApps({ procs: first }, 'mem', 1)[0].key).toBe('B');
    const next = [proc({ pid: 5, app: 'A', mem: 3 }), proc({ pid: 6, app: 'B', mem: 2 })];
    expect(topApps({ procs: next }, 'mem', 1)[0].key).toBe('A');
  });

  it('hasRendererHelpers wants a renderer helper exe of that app', () => {
    const ps = [
      proc({
        pid: 5,
        app: 'Chrome',
        exe: '/A/Google Chrome Helper (Renderer).app/Contents/MacOS/Google Chrome Helper (Renderer)',
      }),
    ];
    expect(hasRendererHelpers(ps, 'Chrome')).toBe(true);
    expect(hasRendererHelpers(ps, 'Other')).toBe(false);
    expect(hasRendererHelpers(ps, '')).toBe(false);
    expect(hasRendererHelpers([proc({ pid: 6, app: 'Chrome', exe: '/A/Helper (GPU)' })], 'Chrome')).toBe(false);
  });
});

describe("a cut snapshot's app totals", () => {
  it('give the count and sums of an app whose processes were not all sent; a system process keeps its own', () => {
    const procs = [
      proc({ pid: 1, name: 'launchd', app: '系统', mem: 5 * GiB, cpu: 1 }),
      proc({ pid: 2, app: 'Code', exe: '/usr/share/code/code', mem: 1 * GiB, cpu: 10 }),
    ];
    const apps = [
      { app: 'Code', n: 40, cpu: 12.5, mem: 9 * GiB, gpu: 3 },
      { app: '系统', n: 9, cpu: 9, mem: 9, gpu: 9 },
      { app: 'Gone', n: 2, cpu: 1, mem: 1, gpu: 1 },
    ];
    expect(groupByApp(procs, apps).map((g) => [g.key, g.n, g.cpu, g.mem, g.gpu, g.exe])).toEqual([
      ['sys:1', 1, 1, 5 * GiB, 0, ''],
      ['Code', 40, 12.5, 9 * GiB, 3, '/usr/share/code/code'],
    ]);
    expect(topApps({ procs, apps }, 'mem', 1)[0].key).toBe('Code');
  });

  // What the core sends of a sample for the overview and the panel: of each
  // app its first process and the first giving its icon, with its totals;
  // the busiest process, the top GPU user and the user's paused or stuck.
  function cutOf(s: Snapshot): Snapshot {
    const groups = groupByApp(s.procs);
    const keep = new Set<Proc>();
    for (const g of groups) {
      keep.add(g.procs[0]);
      const icon = g.procs.find((p) => bundlePath(p.exe));
      if (icon) keep.add(icon);
    }
    const maxBy = (f: (p: Proc) => number) => s.procs.reduce((a, p) => (f(p) > f(a) ? p : a));
    keep.add(maxBy((p) => p.cpu));
    keep.add(maxBy((p) => p.gpu));
    for (const p of s.procs) if (p.uid === s.me.uid && (p.paused || hangText(p))) keep.add(p);
    const apps = groups.filter((g) => !g.sys).map(({ name, n, cpu, mem, gpu }) => ({ app: name, n, cpu, mem, gpu }));
    return { ...s, procs: s.procs.filter((p) => keep.has(p)), apps, view: 'overview' };
  }

  // An app group as a page uses it: its figures, icon and the process it opens.
  const shown = (g: AppGroup) => ({ ...g, procs: g.procs[0].pid });
  const shownCards = (s: Snapshot) =>
    overviewCards(s, [], 0, s.ts).map((c) =>
      c.action.kind === 'group' ? { ...c, action: { ...c.action, group: shown(c.action.group) } } : c,
    );

  it('make the overview and the panel draw what the full list gives, with an app of 1,000 processes', () => {
    const procs: Proc[] = [proc({ pid: 1, name: 'systemd', app: '系统', uid: 0, mem: 30 * MiB, cpu: 0.3 })];
    for (let i = 0; i < 200; i++) {
      const app = i % 11 === 0 ? '系统' : `app${i % 37}`;
      // Tenths add up to other figures than the floats they come from.
      const cpu = [0.1, 0.7, 0.3, 2.1][i % 4];
      procs.push(proc({ pid: 10 + i, app, cpu, mem: ((i * 37) % 90) * MiB, gpu: i % 17 === 0 ? 0.1 : 0 }));
      if (i % 3 === 0) procs[procs.length - 1].exe = `/usr/lib/${app}/bin`;
    }
    procs.push(proc({ pid: 300, app: 'app5', paused: true }), proc({ pid: 301, app: 'app6', hang: 8 }));
    procs.push(proc({ pid: 302, app: 'app7', unresp: true }), proc({ pid: 303, app: 'app8', uid: 0, paused: true }));
    for (let i = 0; i < 1000; i++) procs.push(proc({ pid: 1000 + i, app: 'sleep', exe: '/usr/bin/sleep', mem: MiB }));
    procs.find((p) => p.pid === 1000)!.exe = ''; // the icon comes from the second
    const busy = { total: 95, cores: [], load: [0, 0, 0], brand: '' };
    for (const full of [
      snap({ procs }),
      snap({ procs, cpu: busy, gpu: { usage: 95, renderer: 0, usedMem: 0, model: '' } }, { pressure: 2 }),
      snap({ procs, cpu: busy }, { pressure: 1 }),
    ]) {
      const cut = cutOf(full);
      expect(cut.procs.filter((p) => p.app === 'sleep').map((p) => p.pid)).toEqual([1000, 1001]);
      for (const metric of ['mem', 'cpu', 'gpu'] as const) {
        for (const n of [4, 8, 12])
          expect(topApps(cut, metric, n).map(shown)).toEqual(topApps(full, metric, n).map(shown));
      }
      expect(statusHeadline(cut, settings())).toEqual(statusHeadline(full, settings()));
      expect(shownCards(cut)).toEqual(shownCards(full));
    }
    expect(topApps(cutOf(snap({ procs })), 'mem', 1)[0]).toMatchObject({ name: 'sleep', n: 1000, mem: 1000 * MiB });
  });
});

describe('app icons', () => {
  it.each([
    ['Visual Studio Code', 'Vs'],
    ['google-chrome', 'Gc'],
    ['firefox', 'Fi'],
    ['  微信 ', '微'],
    ['9to5', '9t'],
  ])('letter tile of %s is %s', (name, text) => expect(letterTile(name).text).toBe(text));

  it.each(['firefox', '  微信 ', '😀 smile', 'é', '', '   '])(
    'a plain tile of "%s" shows the first character',
    (name) => expect(firstChar(name)).toBe(letterTile(name).first),
  );

  it('the tile colour follows the name hash', () => {
    expect(letterTile('a').colour).toBe(
      ['#4a72c2', '#7c60d6', '#b35d30', '#268463', '#bd4d7e', '#2f7e95', '#907030', '#6b7280'][97 % 8],
    );
  });

  it('a bundle path is asked once; a failure is kept and not retried', async () => {
    const fb = installFakeBridge({ app_icon: () => Promise.reject('no icon') });
    expect(appIconUrl('/Applications/X.app/Contents/MacOS/X')).toBeNull();
    expect(appIconUrl('/Applications/X.app')).toBeNull();
    await flush();
    expect(appIconUrl('/Applications/X.app/Contents/MacOS/Y')).toBeNull();
    expect(fb.callsOf('app_icon')).toEqual([{ path: '/Applications/X.app' }]);
  });

  it('a found icon is served from the cache', async () => {
    installFakeBridge({ app_icon: 'data:image/png;base64,AA==' });
    appIconUrl('/Applications/Y.app/Contents/MacOS/Y');
    await flush();
    expect(appIconUrl('/Applications/Y.app')).toBe('data:image/png;base64,AA==');
  });
});
