// Texts that name a macOS-only thing keep their macOS words on a Mac and take
// this desktop's words elsewhere; everything else in a text stays as written.
import { isMac } from './keys';

/** macOS word → the word used here. Longer entries first: they win over their parts. */
export const DESKTOP_WORDS: readonly (readonly [string, string])[] = [
  // The disk page skips only the Trash here, and moving there never asks for a password.
  ['别的 App 的数据（Containers）、废纸篓不量，碰了系统会弹授权框。', '回收站不量。'],
  // Per-process energy cannot be read here (the table above says so).
  ['（和活动监视器「能耗」同一个来源）', '（这台电脑读不到每个进程的，所以是空的）'],
  ['在访达中显示', '在文件夹中显示'],
  ['在访达里看', '在文件夹中显示'],
  ['访达「显示简介」', '文件管理器「属性」'],
  ['访达', '文件管理器'],
  ['这台 Mac ', '这台电脑'],
  ['这台 Mac', '这台电脑'],
  ['程序坞', '任务栏'],
  ['活动监视器', '系统监视器'],
  ['转彩球', '窗口变灰'],
  ['Containers', 'Flatpak 沙盒'],
  ['授权框', '管理员密码框'],
  ['倒掉废纸篓', '清空回收站'],
  ['废纸篓', '回收站'],
  // Services are systemd's; an orphan goes to init (or the nearest subreaper).
  ['由 launchd 按', '由 systemd 按'],
  ['launchd 会', 'systemd 会'],
  ['launchd 可能', 'systemd 可能'],
  ['launchd', 'init'],
  // A tray icon opens its menu on a click; there is no popover to open.
  ['关掉就只在菜单栏，点菜单栏图标打开窗口', '关掉就只在托盘，点托盘图标 →「打开主窗口」'],
  ['点哪个都弹出小面板', '点哪个都弹出菜单'],
  ['点菜单栏「', '点托盘图标 →「'],
  ['菜单栏', '托盘'],
  ['系统设置里的登录项', '桌面设置里的自动启动'],
  // Throttling here lowers the scheduling class (idle CPU and I/O priority).
  ['放到了效率核：只在省电的核上跑，读写磁盘也让路', '降到了最低优先级：别的进程要 CPU 时先让它们，读写磁盘也让路'],
  ['只在省电的核上跑，读写磁盘也让路', '别的进程要 CPU 时先让它们，读写磁盘也让路'],
  ['回到性能核上跑', '回到正常优先级'],
  ['放到效率核', '降到最低优先级'],
  ['效率核', '低优先级'],
  ['不碰 Xcode 打的包（Archives）', '不碰打好的发布包'],
];

/** `text` with every macOS word replaced by this desktop's word. */
export function desktopWords(text: string, mac = isMac): string {
  if (mac) return text;
  let out = text;
  for (const [from, to] of DESKTOP_WORDS) out = out.split(from).join(to);
  return out;
}

/** Short form for markup. */
export const w = (text: string) => desktopWords(text);
