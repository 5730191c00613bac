// The startup page's pure rules: what counts as new, the filters and the
// texts of the rows, details and dialogs.
import type { StartupItem } from '../../lib/types';

export type { StartupItem } from '../../lib/types';

export type Filter = 'all' | 'login' | 'boot' | 'off';

export const FILTERS: [Filter, string][] = [
  ['all', '全部'],
  ['login', '登录时'],
  ['boot', '开机时'],
  ['off', '停用的'],
];

export const WEEK_MS = 604_800_000;

export const FOOTER =
  '停用用的是系统自带的 systemctl disable 和自启动目录里的覆盖文件：系统记着、能随时打开回来，不删文件，App 升级也不会偷偷打开';

export const isNew = (x: StartupItem, now = Date.now()) => x.firstSeen > 0 && now - x.firstSeen < WEEK_MS;

export function filterItems(items: StartupItem[], f: Filter): StartupItem[] {
  if (f === 'login') return items.filter((x) => x.scope !== 'daemon');
  if (f === 'boot') return items.filter((x) => x.scope === 'daemon');
  if (f === 'off') return items.filter((x) => x.disabled);
  return items;
}

export function summary(items: StartupItem[], now = Date.now()) {
  const on = items.filter((x) => !x.disabled).length;
  const running = items.filter((x) => x.pid !== null && x.pid !== undefined).length;
  return {
    text: `${items.length} 项，${on} 项开着，${running} 个在跑`,
    fresh: items.filter((x) => isNew(x, now)).length,
  };
}

export function whenText(x: StartupItem): string {
  const base = x.scope === 'daemon' ? '开机时' : x.scope === 'agent' ? '谁登录都跑' : '我登录时';
  if (x.keepAlive) return `${base} · 一直开着`;
  if (x.runAtLoad) return base;
  return `${base} · 按需`;
}

export function missingText(x: StartupItem): string {
  if (!x.missing) return '';
  return x.program ? '程序已经删了' : '没写要跑什么';
}

export function signText(x: StartupItem): string {
  if (x.signer) return x.signer;
  return x.missing ? '' : '没签名';
}

function folderOf(id: string): string {
  const i = id.lastIndexOf('/');
  const dir = i > 0 ? id.slice(0, i) : '/';
  for (const tail of ['/.config/autostart', '/.config/systemd/user']) if (dir.endsWith(tail)) return `~${tail}`;
  return dir;
}

export function placeText(x: StartupItem): string {
  const dir = folderOf(x.id);
  if (x.scope === 'daemon') return `开机就跑，不用登录（${dir}）`;
  if (x.scope === 'agent') return `所有用户登录时（${dir}）`;
  return `只给我（${dir}）`;
}

const REMOTE = ['todesk', 'rustdesk', 'awesun', 'oray'];

export function disableRequest(x: StartupItem) {
  const running = x.pid !== null && x.pid !== undefined;
  const body =
    `${x.label}\n停用以后${x.scope === 'daemon' ? '开机' : '登录'}时不再自动运行` +
    (running ? '，现在在跑的也会被结束' : '') +
    '。随时能在这里打开回来，不删任何文件。';
  const warn: string[] = [];
  if (x.scope === 'daemon') warn.push('这是开机就跑的系统级服务，要输管理员密码');
  if (x.signer === 'Apple') warn.push('这是 Apple 签名的程序，停用前确认知道它是做什么的');
  const label = x.label.toLowerCase();
  if (REMOTE.some((r) => label.includes(r))) warn.push('远程控制软件停用后，别人就连不进这台电脑了');
  return {
    title: `停用「${x.owner}」的启动项？`,
    body,
    warn: warn.length ? warn.join('；') : undefined,
    buttons: [
      { label: '取消', value: '', kind: 'plain' as const },
      { label: '停用', value: 'go', kind: 'danger' as const },
    ],
  };
}

export function adminRequest(x: StartupItem, enable: boolean) {
  return {
    title: '要管理员密码',
    body: `「${x.owner}」装在所有用户共用的位置，${enable ? '打开' : '停用'}要输一次管理员密码。`,
    buttons: [
      { label: '取消', value: '', kind: 'plain' as const },
      { label: '输密码继续', value: 'go', kind: 'primary' as const },
    ],
  };
}

export const stripAdmin = (t: string) => (t.startsWith('need-admin:') ? t.slice('need-admin:'.length) : t);
