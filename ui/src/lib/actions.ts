// Every way the UI ends, pauses, resumes or throttles processes.
import { api } from './api';
import { errText } from './bridge';
import { askConfirm, saveSettingsSoon, showToast, store } from './store.svelte';
import type { Proc, ProcResult, Suggestion } from './types';

import { w } from './words';
export interface ProcRef {
  pid: number;
  name: string;
  uid?: number;
  app?: string;
}

export const systemProcNames = [
  'WindowServer',
  'kernel_task',
  'loginwindow',
  'launchd',
  'Finder',
  'Dock',
  'SystemUIServer',
  'coreaudiod',
];

const myUid = () => store.snap?.me?.uid;

export function isSystemProc(p: ProcRef): boolean {
  return p.uid === 0 || p.app === '系统' || systemProcNames.includes(p.name);
}

export function protectedOrForeign(p: ProcRef): boolean {
  const me = myUid();
  return isSystemProc(p) || (me !== undefined && p.uid !== undefined && p.uid !== me);
}

const line = (p: { name: string; pid: number }) => `${p.name}（${p.pid}）`;

/** The first 12 lines, then one line for the rest. */
export function itemLines(procs: readonly ProcRef[]): string[] {
  const lines = procs.slice(0, 12).map(line);
  if (procs.length > 12) lines.push(`……还有 ${procs.length - 12} 个`);
  return lines;
}

const subject = (procs: readonly ProcRef[]) => (procs.length > 1 ? ` ${procs.length} 个进程` : `「${procs[0].name}」`);
const failLine = (r: ProcResult) => `${r.name || r.pid}：${r.error}`;

export function hangText(p: { hang?: number | null; unresp?: boolean }): string | null {
  if (p.unresp) return '未响应';
  if ((p.hang ?? 0) >= 3) return `卡了 ${Math.round(p.hang!)} 秒`;
  return null;
}

export function myPausedProcs(): Proc[] {
  const s = store.snap;
  if (!s) return [];
  return s.procs.filter((p) => p.paused && p.uid === s.me.uid);
}

const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export async function endProcs(procs: readonly ProcRef[], opts: { force?: boolean; tree?: boolean } = {}) {
  if (!procs.length) return;
  const force = !!opts.force;
  const tree = !!opts.tree;
  const verb = force ? '强制结束' : '结束';
  const sys = procs.filter(isSystemProc);
  const answer = await askConfirm({
    title: `${verb}${subject(procs)}？`,
    body: tree
      ? '连它的子进程一起结束。'
      : force
        ? '强制结束不会给程序保存的机会，没保存的东西会丢。'
        : '先请程序自己退出，3 秒还没退再问你要不要强制结束。',
    items: itemLines(procs),
    warn: sys.length
      ? `里面有系统进程（${sys
          .slice(0, 3)
          .map((p) => p.name)
          .join('、')}），结束了可能会让电脑出问题。`
      : undefined,
    buttons: [
      { label: '取消', value: 'no', kind: 'plain' },
      { label: verb, value: 'yes', kind: 'danger' },
    ],
  });
  if (answer !== 'yes') return;

  const results = await api.killProcs(
    procs.map((p) => p.pid),
    force,
    tree,
  );
  const ended = results.filter((r) => r.ok);
  const admin = results.filter((r) => !r.ok && r.needAdmin);
  const failed = results.filter((r) => !r.ok && !r.needAdmin);
  if (failed.length) showToast(failed.map(failLine).join('；'), 'err');

  if (admin.length) {
    const a = await askConfirm({
      title: '没有权限',
      body: '这些是系统或别的用户的进程，要输管理员密码才能结束。',
      items: admin.map(line),
      buttons: [
        { label: '算了', value: 'no', kind: 'plain' },
        { label: '用管理员密码结束', value: 'yes', kind: 'danger' },
      ],
    });
    if (a === 'yes') {
      try {
        await api.killAdmin(
          admin.map((r) => r.pid),
          force,
        );
        ended.push(...admin);
      } catch (e) {
        showToast(`没结束成：${errText(e)}`, 'err');
      }
    }
  }

  if (!ended.length) return;
  if (force) {
    showToast(`已强制结束 ${ended.length} 个进程`);
    return;
  }
  showToast(`已请 ${ended.length} 个进程退出`);
  await wait(3000);
  const flags = await api.alive(ended.map((r) => r.pid));
  const stuck = ended.filter((_, i) => flags[i]);
  if (!stuck.length) return;

  const b = await askConfirm({
    title: `${stuck.length} 个进程 3 秒了还没退`,
    body: '可能卡住了，或者在等你在它自己的窗口里确认。要强制结束吗？',
    items: stuck.map(line),
    buttons: [
      { label: '再等等', value: 'no', kind: 'plain' },
      { label: '强制结束', value: 'yes', kind: 'danger' },
    ],
  });
  if (b !== 'yes') return;
  const second = await api.killProcs(
    stuck.map((r) => r.pid),
    true,
    false,
  );
  let n = second.filter((r) => r.ok).length;
  const needAdmin = second.filter((r) => !r.ok && r.needAdmin);
  if (needAdmin.length) {
    try {
      await api.killAdmin(
        needAdmin.map((r) => r.pid),
        true,
      );
      n += needAdmin.length;
    } catch (e) {
      showToast(`没结束成：${errText(e)}`, 'err');
    }
  }
  showToast(`已强制结束 ${n} 个进程`);
  if (store.detailPid !== null && stuck.some((r) => r.pid === store.detailPid)) store.detailPid = null;
}

export function closeSuggestion(s: Suggestion) {
  return endProcs([{ pid: s.pid, name: s.name, uid: s.uid, app: s.app }], { tree: s.tree });
}

export async function ignoreSuggestion(s: Suggestion) {
  const a = await askConfirm({
    title: `忽略「${s.name}」？`,
    body: `「这次先不管」只管这个进程，它退了再出现还会提示；「以后都不提示」会把「${s.ignoreKey}」加进预警页的忽略名单，预警也不再报它。`,
    buttons: [
      { label: '取消', value: 'no', kind: 'plain' },
      { label: '以后都不提示', value: 'always', kind: 'plain' },
      { label: '这次先不管', value: 'once', kind: 'primary' },
    ],
  });
  if (a !== 'always' && a !== 'once') return;
  if (store.snap) store.snap = { ...store.snap, suggest: store.snap.suggest.filter((x) => x.id !== s.id) };
  const done = api.dismissSuggestion(s.id);
  if (a === 'always') addIgnore(s.ignoreKey);
  await done;
}

/** Adds a name to the ignore list (once) and saves. */
export function addIgnore(name: string): boolean {
  const st = store.settings;
  if (!st || !name) return false;
  if (!st.ignore.includes(name)) {
    st.ignore.push(name);
    saveSettingsSoon();
  }
  return true;
}

export function reportResults(results: readonly ProcResult[], message: (n: number) => string) {
  const failed = results.filter((r) => !r.ok);
  if (failed.length) showToast(failed.map(failLine).join('；'), 'err');
  const n = results.length - failed.length;
  if (n > 0) showToast(message(n));
}

export async function pauseProcs(procs: readonly ProcRef[]) {
  if (!procs.length) return;
  const aside = procs.filter(protectedOrForeign);
  const rest = procs.filter((p) => !protectedOrForeign(p));
  if (!rest.length) {
    showToast('系统和别的用户的进程不能暂停', 'err');
    return;
  }
  const a = await askConfirm({
    title: `暂停${subject(rest)}？`,
    body: w(
      '暂停后它完全不占 CPU，但内存照样占着；它的窗口会卡住（转彩球），要用时点「恢复」就好。连它的子进程一起暂停。',
    ),
    items: itemLines(rest),
    warn: aside.length
      ? `${aside
          .slice(0, 3)
          .map((p) => p.name)
          .join('、')} 是系统或别的用户的进程，不会暂停。`
      : undefined,
    buttons: [
      { label: '取消', value: 'no', kind: 'plain' },
      { label: '暂停', value: 'yes', kind: 'primary' },
    ],
  });
  if (a !== 'yes') return;
  const r = await api.procPause(
    rest.map((p) => p.pid),
    true,
    true,
  );
  reportResults(r, (n) => `已暂停 ${n} 个进程`);
}

export async function resumeProcs(procs: readonly ProcRef[]) {
  if (!procs.length) return;
  const r = await api.procPause(
    procs.map((p) => p.pid),
    true,
    false,
  );
  reportResults(r, (n) => `已恢复 ${n} 个进程`);
}

export async function throttleProcs(procs: readonly ProcRef[], on: boolean) {
  if (!procs.length) return;
  const keep = on ? procs.filter((p) => !protectedOrForeign(p)) : [...procs];
  if (!keep.length) {
    showToast('系统和别的用户的进程不能动', 'err');
    return;
  }
  const r = await api.procThrottle(
    keep.map((p) => p.pid),
    true,
    on,
  );
  reportResults(r, (n) => (on ? w(`已把 ${n} 个进程放到效率核`) : `已让 ${n} 个进程恢复正常速度`));
}

/** Runs an action from a click; a failed command becomes an error toast. */
export function run(p: Promise<unknown>) {
  p.catch((e) => showToast(errText(e), 'err'));
}
