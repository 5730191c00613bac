/// <reference types="vite/client" />
import { describe, expect, it } from 'vitest';
import { DESKTOP_WORDS, desktopWords } from '../src/lib/words';

describe('desktop words', () => {
  it.each([
    ['这台 Mac 没有电池', '这台电脑没有电池'],
    ['在访达中显示', '在文件夹中显示'],
    ['在访达里看', '在文件夹中显示'],
    ['在访达中显示配置文件', '在文件夹中显示配置文件'],
    ['在程序坞显示图标', '在任务栏显示图标'],
    ['和活动监视器「能耗」同一个来源', '和系统监视器「能耗」同一个来源'],
    ['它的窗口会卡住（转彩球）', '它的窗口会卡住（窗口变灰）'],
    ['不碰 Xcode 打的包（Archives）和任何源代码。', '不碰打好的发布包和任何源代码。'],
    ['碰了系统会弹授权框。', '碰了系统会弹管理员密码框。'],
    ['没有要换的词', '没有要换的词'],
  ])('%s → %s', (mac, here) => {
    expect(desktopWords(mac, false)).toBe(here);
    expect(desktopWords(mac, true)).toBe(mac);
  });

  // A Latin word counts where it stands in Chinese text ("由 launchd 按"),
  // not as a name in code (`detail.launchd`, a field "Containers").
  const CJK = '[\\u3000-\\u9fff\\uff00-\\uffef]';
  const inText = (line: string, word: string) =>
    /^[\x20-\x7e]+$/.test(word) ? new RegExp(`${CJK} ?${word}|${word} ?${CJK}`).test(line) : line.includes(word);

  // Every text that names a macOS-only thing goes through the table.
  it('no text in the sources names a macOS-only thing outside the table', () => {
    const sources = import.meta.glob('../src/**/*.{ts,svelte}', {
      query: '?raw',
      import: 'default',
      eager: true,
    }) as Record<string, string>;
    expect(Object.keys(sources).length).toBeGreaterThan(50);
    const bad: string[] = [];
    for (const [f, text] of Object.entries(sources)) {
      if (f.endsWith('/lib/words.ts')) continue;
      const lines = text.split('\n');
      lines.forEach((line, i) => {
        if (line.trimStart().startsWith('//')) return;
        const hit = DESKTOP_WORDS.some(([mac]) => inText(line, mac.trim()));
        const wrapped = /\bw\(|desktopWords\(/.test(line) || /\bw\($/.test(lines[i - 1] ?? '');
        if (hit && !wrapped) bad.push(`${f}:${i + 1}`);
      });
    }
    expect(bad).toEqual([]);
  });
});
