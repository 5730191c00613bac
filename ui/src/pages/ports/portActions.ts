// Closing ports, the idle-port clean and the kept-ports list.
import { isSystemProc } from '../../lib/actions';
import { api } from '../../lib/api';
import { errText } from '../../lib/bridge';
import { fmtBytes } from '../../lib/format';
import { askConfirm, saveSettingsSoon, showToast, store } from '../../lib/store.svelte';
import type { ProcResult } from '../../lib/types';
import { closeBlockedReason, keepKey, portPurpose, type IdleCandidate, type PortHolder, type PortView } from './ports';
import { w } from '../../lib/words';

const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const gone = '进程已经不在了';
const holderLine = (h: { name: string; pid: number }) => `${h.name}（${h.pid}）`;

export function isKept(proto: string, port: number): boolean {
  return !!store.settings?.keepPorts?.includes(keepKey(proto, port));
}

export function setKept(proto: string, port: number, on: boolean) {
  const st = store.settings;
  if (!st) return;
  const k = keepKey(proto, port);
  const has = st.keepPorts.includes(k);
  if (on && !has) st.keepPorts.push(k);
  else if (!on && has) st.keepPorts = st.keepPorts.filter((x) => x !== k);
  else return;
  saveSettingsSoon();
}

/** port_detail again, up to 10 more times 300 ms apart while it is held. */
export async function rereadPort(proto: string, port: number): Promise<PortView> {
  let v: PortView = await api.portDetail(proto, port);
  for (let i = 0; i < 10 && v.holders.length; i++) {
    await wait(300);
    v = await api.portDetail(proto, port);
  }
  return v;
}

/** Why a holder came back after it was ended: a service, or its parent. */
export async function reopenReason(h: PortHolder): Promise<string> {
  try {
    const d = await api.procDetail(h.pid);
    if (d?.launchd?.label)
      return w(`它是开机自启项「${d.launchd.label}」，launchd 会自动把它重开；要彻底关掉，得先停用这个自启项。`);
    const parent = d?.parents?.[0];
    if (parent && parent.pid > 1)
      return `它的父进程是「${parent.name}」（${parent.pid}），多半是父进程看到它退了又把它开了起来；要关掉得先结束父进程。`;
  } catch {
    /* no reason to give */
  }
  return '';
}

const isSystemHolder = (h: PortHolder) =>
  isSystemProc({ pid: h.pid, name: h.name, uid: h.uid ?? undefined, app: h.app });

/** Ends the port's holders; true when the port became free. */
export async function closePort(
  proto: string,
  port: number,
  opts: { force?: boolean; confirmed?: boolean } = {},
): Promise<boolean> {
  const force = opts.force ?? true;
  const before: PortView = await api.portDetail(proto, port);
  const holders = before.holders;
  if (!holders.length) {
    showToast(`端口 ${port} 已经没人占着了`);
    return true;
  }
  // Never a signal for pid 0: a holder that could not be read stays.
  const blocked = closeBlockedReason(holders);
  if (blocked) {
    showToast(blocked, 'err');
    return false;
  }
  const verb = force ? '强制关闭' : '关闭';
  if (!opts.confirmed) {
    const purpose = portPurpose(port, holders[0].name, holders[0].pid, store.snap?.procs ?? []);
    const me = store.snap?.me?.uid;
    const sys = holders.filter(isSystemHolder);
    const foreign = holders.filter((h) => me !== undefined && h.uid !== null && h.uid !== me);
    const body =
      (purpose ? `这个端口是：${purpose}。\n` : '') +
      (holders.length > 1
        ? `有 ${holders.length} 个进程共用这个端口，要全部结束端口才会空出来。`
        : '会结束占着它的进程。') +
      (force ? '强制结束不给程序保存的机会，没保存的东西会丢。' : '先请程序自己退出，3 秒还没退再问你要不要强制结束。');
    const answer = await askConfirm({
      title: `${verb}端口 ${port}？`,
      body,
      items: holders.slice(0, 12).map((h) => `${holderLine(h)}${h.user ? ` · ${h.user}` : ''}`),
      warn: sys.length
        ? `里面有系统进程（${sys
            .slice(0, 3)
            .map((h) => h.name)
            .join('、')}），结束了可能会让电脑出问题，系统也可能马上把它重开。`
        : foreign.length
          ? `有 ${foreign.length} 个是系统或别的用户的进程，要输管理员密码。`
          : undefined,
      buttons: [
        { label: '取消', value: 'no', kind: 'plain' },
        { label: verb, value: 'yes', kind: 'danger' },
      ],
    });
    if (answer !== 'yes') return false;
  }

  const pids = holders.map((h) => h.pid);
  const results: ProcResult[] = await api.killProcs(pids, force, false);
  const failed = results.filter((r) => !r.ok && !r.needAdmin && r.error !== gone);
  if (failed.length) showToast(failed.map((r) => `${r.name || r.pid}：${r.error}`).join('；'), 'err');
  const admin = results.filter((r) => !r.ok && r.needAdmin);
  if (admin.length) {
    try {
      await api.killAdmin(
        admin.map((r) => r.pid),
        force,
      );
    } catch (e) {
      showToast(`没结束成：${errText(e)}`, 'err');
      return false;
    }
  }

  const after = await rereadPort(proto, port);
  if (!after.holders.length) {
    showToast(`端口 ${port} 空出来了`);
    return true;
  }
  const newcomer = after.holders.find((h) => !pids.includes(h.pid));
  if (newcomer) {
    const reason = await reopenReason(newcomer);
    await askConfirm({
      title: `端口 ${port} 又被占上了`,
      body: `结束以后马上被「${newcomer.name}」（${newcomer.pid}）重新占上了。${reason}`,
      buttons: [{ label: '知道了', value: 'ok', kind: 'primary' }],
    });
    return false;
  }
  if (force) {
    showToast(`端口 ${port} 还被 ${after.holders.map(holderLine).join('、')} 占着`, 'err');
    return false;
  }
  const again = await askConfirm({
    title: `端口 ${port} 还被占着`,
    body: '占着它的进程 3 秒了还没退，可能卡住了，或者在等你在它自己的窗口里确认。要强制关闭吗？',
    items: after.holders.map(holderLine),
    buttons: [
      { label: '再等等', value: 'no', kind: 'plain' },
      { label: '强制关闭', value: 'yes', kind: 'danger' },
    ],
  });
  if (again !== 'yes') return false;
  return closePort(proto, port, { force: true, confirmed: true });
}

export interface CleanSummary {
  ended: number;
  forced: number;
  ports: number;
  mem: number;
  failed: string[];
}

/** Ends the chosen idle candidates: politely, then by force after ~3 s. */
export async function cleanIdlePorts(
  cands: readonly IdleCandidate[],
  progress: (text: string) => void,
): Promise<CleanSummary> {
  const sum: CleanSummary = { ended: 0, forced: 0, ports: 0, mem: 0, failed: [] };
  if (!cands.length) return sum;
  const nameOf = (pid: number) => cands.find((c) => c.pid === pid)?.name || String(pid);
  const record = (rs: ProcResult[]) => {
    for (const r of rs) if (!r.ok && r.error !== gone) sum.failed.push(`${r.name || nameOf(r.pid)}：${r.error}`);
  };
  progress(`正在结束 ${cands.length} 个进程……`);
  const first = await api.killProcs(
    cands.map((c) => c.pid),
    false,
    false,
  );
  record(first);
  let running = first.filter((r) => r.ok).map((r) => r.pid);
  for (let i = 0; i < 10 && running.length; i++) {
    await wait(300);
    const alive = await api.alive(running);
    running = running.filter((_, j) => alive[j]);
  }
  if (running.length) {
    progress(`${running.length} 个 3 秒没退，强制结束……`);
    const second = await api.killProcs(running, true, false);
    sum.forced = second.filter((r) => r.ok).length;
    record(second);
    await wait(300);
  }
  const alive = await api.alive(cands.map((c) => c.pid));
  cands.forEach((c, i) => {
    if (alive[i]) return;
    sum.ended++;
    sum.ports += c.ports.length;
    sum.mem += c.mem;
  });
  return sum;
}

export function summaryLine(s: CleanSummary): string {
  return (
    `结束了 ${s.ended} 个进程` +
    (s.forced ? `，其中 ${s.forced} 个是强制结束的` : '') +
    (s.mem > 0 ? `，约腾出 ${fmtBytes(s.mem)} 内存` : '') +
    '。'
  );
}
