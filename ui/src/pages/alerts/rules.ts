// How the alert rules and the automatic actions are presented and edited.
import type { AutoRule, Snapshot } from '../../lib/types';
import { isMac } from '../../lib/keys';
import { w } from '../../lib/words';

export interface RuleKind {
  label: string;
  desc: string;
  unit: string;
  step: number;
  min: number;
  max: number;
  perProc: boolean;
}

export const ruleKinds: Record<string, RuleKind> = {
  sysCpu: { label: '系统 CPU', desc: '所有核平均的占用', unit: '%', step: 5, min: 10, max: 100, perProc: false },
  memUsed: {
    label: '内存已用',
    desc: 'App 内存 + 联动内存 + 压缩区，占总内存的比例',
    unit: '%',
    step: 5,
    min: 30,
    max: 100,
    perProc: false,
  },
  memPressure: {
    label: '内存压力',
    desc: '系统自己判断的内存紧张程度',
    unit: '',
    step: 2,
    min: 2,
    max: 4,
    perProc: false,
  },
  compressed: {
    label: '内存压缩区',
    desc: '内存不够时系统把不常用的压缩起来，越大越说明不够用',
    unit: 'GB',
    step: 0.5,
    min: 0.5,
    max: 64,
    perProc: false,
  },
  swap: {
    label: '交换区',
    desc: '内存实在不够、写到硬盘上的部分',
    unit: 'GB',
    step: 0.5,
    min: 0.5,
    max: 64,
    perProc: false,
  },
  gpu: { label: '显卡', desc: '显卡总占用', unit: '%', step: 5, min: 10, max: 100, perProc: false },
  procCpu: {
    label: '单个进程 CPU',
    desc: '占满一个核算 100%，多线程能超过 100%',
    unit: '%',
    step: 10,
    min: 10,
    max: 2000,
    perProc: true,
  },
  procMem: {
    label: '单个进程内存',
    desc: w('实际内存，和活动监视器「内存」那一列一样'),
    unit: 'GB',
    step: 0.5,
    min: 0.1,
    max: 64,
    perProc: true,
  },
  procGrow: {
    label: '单个进程内存涨幅',
    desc: '最近一段时间比最低时涨了多少，专抓越用越大的（内存泄漏）',
    unit: 'GB',
    step: 0.5,
    min: 0.2,
    max: 64,
    perProc: true,
  },
  thermal: {
    label: '电脑太热',
    desc: '系统自己判断的发热程度，很热时 CPU 会自动降速',
    unit: '',
    step: 1,
    min: 2,
    max: 3,
    perProc: false,
  },
  appHang: {
    label: '应用未响应',
    desc: w('应用转彩球、点了没反应（和活动监视器标红的一样）；卡住了但没人碰它时系统看不出来'),
    unit: '秒',
    step: 5,
    min: 3,
    max: 600,
    perProc: true,
  },
  appMem: {
    label: '单个应用合计内存',
    desc: '一个应用所有进程加起来，比如 VS Code 的所有 Helper',
    unit: 'GB',
    step: 1,
    min: 0.5,
    max: 64,
    perProc: true,
  },
};

/** Why a rule can never fire on this desktop, said beside its switch; '' where it can. */
export function neverFiresNote(kind: string, mac = isMac): string {
  return !mac && kind === 'appHang' ? '这台电脑读不到应用有没有响应，这条不会报' : '';
}

/** Choices for the two kinds whose threshold is a level, not a number. */
export const levelChoices: Record<string, [number, string][]> = {
  thermal: [
    [2, '到「很热」'],
    [3, '到「太热」'],
  ],
  memPressure: [
    [2, '到「警告」'],
    [4, '到「严重」'],
  ],
};

export interface AutoMetric {
  id: string;
  label: string;
  unit: string;
  step: number;
  dflt: number;
}

export const autoMetrics: AutoMetric[] = [
  { id: 'cpu', label: 'CPU 超过', unit: '%', step: 10, dflt: 200 },
  { id: 'mem', label: '内存超过', unit: 'GB', step: 0.5, dflt: 4 },
  { id: 'age', label: '开了超过', unit: '小时', step: 0.5, dflt: 3 },
];
export const autoMetric = (id: string) => autoMetrics.find((m) => m.id === id) ?? autoMetrics[0];

export const autoActions: [string, string][] = [
  ['notify', '只提醒'],
  ['throttle', w('放到效率核')],
  ['pause', '暂停'],
  ['quit', '关掉'],
];

export function newAutoRule(now = Date.now()): AutoRule {
  return { id: `r${now}`, enabled: false, target: '', metric: 'cpu', threshold: 200, mins: 5, action: 'notify' };
}

export interface NumberRule {
  min: number;
  max?: number;
  /** Whole numbers only (the core stores the field unsigned). */
  whole?: boolean;
}

/**
 * The value a number field stands for after an edit: an empty or unreadable
 * field keeps the previous value; otherwise the number is rounded (whole or to
 * hundredths) and kept within the field's limits.
 */
export function coerceNumber(raw: string, prev: number, rule: NumberRule): number {
  const t = raw.trim();
  const n = t === '' ? NaN : Number(t);
  if (!Number.isFinite(n)) return prev;
  let v = rule.whole ? Math.round(n) : Math.round(n * 100) / 100;
  if (v < rule.min) v = rule.min;
  if (rule.max !== undefined && v > rule.max) v = rule.max;
  return v;
}

/** What an automatic action's target would match right now. */
export function matchHint(target: string, snap: Snapshot | null): string {
  const t = target.trim();
  if (!t || !snap) return '写应用名就整个应用合起来算';
  const byApp = t !== '系统' ? snap.procs.filter((p) => p.app === t).length : 0;
  if (byApp > 0) return `整个应用 ${byApp} 个进程`;
  const byName = snap.procs.filter((p) => p.name === t || p.tags.some((g) => g.startsWith(t))).length;
  if (byName > 0) return `对得上 ${byName} 个进程`;
  return '现在没有对得上的';
}

/** Targets offered while typing: the two tags, then the user's own apps. */
export function targetOptions(snap: Snapshot | null): string[] {
  const apps = new Set<string>();
  if (snap) {
    for (const p of snap.procs) if (p.uid === snap.me.uid && p.app && p.app !== '系统') apps.add(p.app);
  }
  const tags = ['调试端口', '无界面'];
  return [...tags, ...[...apps].filter((a) => !tags.includes(a)).sort((a, b) => a.localeCompare(b))];
}
