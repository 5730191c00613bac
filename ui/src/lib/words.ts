// Texts that name a macOS-only thing keep their macOS words on a Mac and take
// this desktop's words elsewhere; everything else in a text stays as written.
import { isMac } from './keys';

/** macOS word → the word used here. Longer entries first: they win over their parts. */
export const DESKTOP_WORDS: readonly (readonly [string, string])[] = [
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
