// The overview's suggestion cards, built from the store.
import { fmtBytes, fmtClock, thermalWords } from '../../lib/format';
import { topApps, type AppGroup } from '../../lib/figures';
import { hangText } from '../../lib/actions';
import type { AlertEvent, Proc, Snapshot } from '../../lib/types';
import { w } from '../../lib/words';

const GiB = 1024 ** 3;

export type CardAction =
  | { kind: 'procs'; query: string; mode?: 'app' }
  | { kind: 'resume'; procs: Proc[] }
  | { kind: 'forceEnd'; proc: Proc }
  | { kind: 'accel' }
  | { kind: 'view'; view: 'procs' | 'alerts' }
  | { kind: 'group'; group: AppGroup };

export interface OverviewCard {
  id: string;
  icon: string;
  title: string;
  body: string;
  note?: string;
  big?: string;
  bigColour?: string;
  button: string;
  primary: boolean;
  action: CardAction;
}

// Each card looks at what it is about and is left out when there is nothing
// to say; the overview shows them in this order.
interface CardInput {
  s: Snapshot;
  mine: Proc[];
  alerts: readonly AlertEvent[];
  unread: number;
  now: number;
}

function hotCard({ s }: CardInput): OverviewCard | null {
  if (!(s.thermal >= 2)) return null;
  return {
    id: 'hot',
    icon: 'runaway',
    title: `电脑${thermalWords[s.thermal] ?? '太热'}`,
    body: w('CPU 在自动降速。把不急的应用（编译、视频导出、游戏引擎）放到效率核，或者暂停一会儿。'),
    button: '看谁最占 CPU',
    primary: false,
    action: { kind: 'procs', query: '', mode: 'app' },
  };
}

function pausedCard({ mine }: CardInput): OverviewCard | null {
  const paused = mine.filter((p) => p.paused);
  if (!paused.length) return null;
  const apps = [...new Set(paused.map((p) => p.app))];
  return {
    id: 'paused',
    icon: 'alert',
    title: `${apps.slice(0, 2).join('、')}${apps.length > 2 ? ` 等 ${apps.length} 个` : ''} 暂停着`,
    body: `${paused.length} 个进程不占 CPU，但窗口会卡住；要用时记得恢复。`,
    button: '全部恢复',
    primary: true,
    action: { kind: 'resume', procs: paused },
  };
}

function hangCard({ mine }: CardInput): OverviewCard | null {
  const hung = mine.filter((p) => hangText(p)).sort((a, b) => (b.hang ?? 0) - (a.hang ?? 0));
  if (!hung.length) return null;
  const h = hung[0];
  const who = h.app === '系统' ? h.name : h.app;
  return {
    id: 'hang',
    icon: 'alert',
    title: `${who} ${h.unresp ? '没有响应' : hangText(h)}${hung.length > 1 ? `（还有 ${hung.length - 1} 个）` : ''}`,
    body: w('点了没反应、转彩球。可以再等等它缓过来；等不了就强制退出，没保存的东西会丢。'),
    button: '强制退出',
    primary: false,
    action: { kind: 'forceEnd', proc: h },
  };
}

/** Always shown: the suggestions, or a word that there are none. */
function suggestCard({ s }: CardInput): OverviewCard {
  const sug = s.suggest ?? [];
  if (!sug.length) {
    return {
      id: 'sug',
      icon: 'idleBig',
      title: '没有忘了关的程序',
      body: '调试用的浏览器、跑飞的、闲着又占内存的，出现了会列在这里。',
      button: '看全部进程',
      primary: false,
      action: { kind: 'view', view: 'procs' },
    };
  }
  return {
    id: 'sug',
    icon: 'runaway',
    title: `${sug.length} 个程序像是忘了关`,
    body: sug
      .slice(0, 3)
      .map((x) => x.title)
      .join('、'),
    big: fmtBytes(sug.reduce((a, x) => a + x.mem, 0)),
    bigColour: 'accent',
    button: '挑着关',
    primary: true,
    action: { kind: 'accel' },
  };
}

function appCard({ s }: CardInput): OverviewCard | null {
  const g = topApps(s, 'mem', 12).find((x) => !x.sys);
  if (!g) return null;
  return {
    id: 'app',
    icon: 'mem',
    title: `${g.name} 占内存最多`,
    body:
      g.n > 1
        ? `一共 ${g.n} 个进程。窗口、插件开多了会越占越多，关掉不用的窗口就能降下来。`
        : '点开看它从哪启动、跑了多久。',
    big: fmtBytes(g.mem),
    bigColour: 'mem',
    button: '去看看',
    primary: false,
    action: { kind: 'group', group: g },
  };
}

function alertCard({ alerts, unread, now }: CardInput): OverviewCard | null {
  const a = alerts[0];
  if (!a || !(now - a.ts < 86_400_000)) return null;
  return {
    id: 'alert',
    icon: 'alert',
    title: unread ? `${unread} 条新提醒` : '最近有过提醒',
    body: `${fmtClock(a.ts, now)} ${a.title}`,
    note: a.body,
    button: '看记录',
    primary: false,
    action: { kind: 'view', view: 'alerts' },
  };
}

function swapCard({ s }: CardInput): OverviewCard | null {
  if (!(s.mem.swapUsed > GiB || s.mem.compressed > 3 * GiB)) return null;
  return {
    id: 'swap',
    icon: 'clean',
    title: '内存不太够，系统在挤',
    body: `压缩区 ${fmtBytes(s.mem.compressed)}、交换区 ${fmtBytes(s.mem.swapUsed)}。长期这样电脑会变慢，关掉大的程序最有用。`,
    button: '看谁最大',
    primary: false,
    action: { kind: 'procs', query: '', mode: 'app' },
  };
}

const CARDS = [hotCard, pausedCard, hangCard, suggestCard, appCard, alertCard, swapCard];

export function overviewCards(s: Snapshot, alerts: readonly AlertEvent[], unread: number, now: number): OverviewCard[] {
  const input: CardInput = { s, mine: s.procs.filter((p) => p.uid === s.me.uid), alerts, unread, now };
  const cards: OverviewCard[] = [];
  for (const make of CARDS) {
    const c = make(input);
    if (c) cards.push(c);
  }
  return cards;
}
