// The junk page's pure rules: groups, totals, and the texts of the
// confirmation and the outcome.
import { fmtBytes } from '../../lib/format';
import type { JunkItem, CleanResult } from '../../lib/types';
import { w } from '../../lib/words';

export type { JunkItem, JunkList, CleanResult } from '../../lib/types';

export type CleanMode = 'trash' | 'delete';

export const GROUPS = ['Xcode 和模拟器', '包管理器缓存', '浏览器、引擎和其他', '项目里的 node_modules'];

export const NOTE = w(
  '默认只勾删了会自动重新生成的；「要重新下载」的那些删了以后第一次用会慢一阵（国内网络可能更久）。node_modules 超过 60 天没动的才默认勾上。不碰 Xcode 打的包（Archives）和任何源代码。',
);

export const SCANNING_EMPTY = '正在量 Xcode、模拟器、包管理器缓存和各项目的 node_modules，大的目录要十几秒……';

const sum = (items: JunkItem[]) => items.reduce((a, x) => a + (Number(x.size) || 0), 0);

export interface JunkGroup {
  name: string;
  items: JunkItem[];
  size: number;
}

/** Non-empty groups in display order, items largest first; other groups are not shown. */
export function groupItems(items: JunkItem[]): JunkGroup[] {
  return GROUPS.map((name) => {
    const mine = items.filter((x) => x.group === name).sort((a, b) => b.size - a.size);
    return { name, items: mine, size: sum(mine) };
  }).filter((g) => g.items.length > 0);
}

export function headline(items: JunkItem[], scanning: boolean): string {
  if (scanning) return `正在量……已经找到 ${items.length} 项，${fmtBytes(sum(items))}`;
  if (items.length) return `找到 ${items.length} 项开发垃圾，一共 ${fmtBytes(sum(items))}`;
  return '';
}

export function selectionText(picked: JunkItem[]): string {
  return `选了 ${picked.length} 项，约 ${fmtBytes(sum(picked))}`;
}

/** The confirmation before a clean. */
export function confirmRequest(picked: JunkItem[], mode: CleanMode) {
  const n = picked.length;
  const size = fmtBytes(sum(picked));
  const items = picked.slice(0, 8).map((x) => `${x.label}\u3000${fmtBytes(x.size)}`);
  if (n > 8) items.push(`……还有 ${n - 8} 项`);
  const warn: string[] = [];
  const unsafe = picked.filter((x) => !x.safe);
  if (unsafe.length) {
    const first = unsafe
      .slice(0, 3)
      .map((x) => x.label)
      .join('、');
    warn.push(`其中 ${unsafe.length} 项删了要重新下载、比较久（${first}${unsafe.length > 3 ? '……' : ''}）`);
  }
  const cmds = picked.filter((x) => x.how === 'cmd');
  if (cmds.length) warn.push(`${cmds.map((x) => x.path).join('、')} 会直接跑官方的清理命令`);
  const trash = mode === 'trash';
  return {
    title: trash ? w(`把 ${n} 项移到废纸篓？`) : `直接删掉 ${n} 项？`,
    body: trash
      ? w(`约 ${size}。移到废纸篓以后要清空废纸篓才真正腾出空间，后悔了可以从废纸篓里放回原处。`)
      : w(`约 ${size}。直接删、不进废纸篓，删了找不回来（这些都能重新下载或生成）。`),
    items,
    warn: warn.length ? warn.join('；') : undefined,
    buttons: [
      { label: '取消', value: '', kind: 'plain' as const },
      trash
        ? { label: w('移到废纸篓'), value: 'go', kind: 'primary' as const }
        : { label: '直接删掉', value: 'go', kind: 'danger' as const },
    ],
  };
}

/** The toasts after a clean: the success one and the failure one, each when due. */
export function outcomeToasts(results: CleanResult[], items: JunkItem[], mode: CleanMode) {
  const ok = results.filter((r) => r.ok);
  const bad = results.filter((r) => !r.ok);
  const freed = ok.reduce((a, r) => a + (Number(r.freed) || 0), 0);
  const label = (id: string) => items.find((x) => x.id === id)?.label ?? id;
  return {
    ok: ok.length
      ? mode === 'trash'
        ? w(`移走了 ${ok.length} 项，约 ${fmtBytes(freed)}；清空废纸篓后才真正腾出来`)
        : `删掉了 ${ok.length} 项，腾出约 ${fmtBytes(freed)}`
      : '',
    err: bad.length ? `${bad.length} 项没清掉：` + bad.map((r) => `${label(r.id)}（${r.error}）`).join('；') : '',
  };
}
