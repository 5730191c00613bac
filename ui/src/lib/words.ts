// Texts that name a macOS-only thing keep their macOS words on a Mac and take
// this desktop's words elsewhere; everything else in a text stays as written.
// The table is src/core/util/desktop_words.json, which the core applies to
// its own texts.
import { isMac } from './keys';
import table from '../../../src/core/util/desktop_words.json';

/** macOS text → the text used here, from the table the core uses too. Longer entries first: they win over their parts. */
export const DESKTOP_WORDS: readonly (readonly [string, string])[] = table.words.map((e) => [e.mac, e.here] as const);

/** `text` with every macOS word replaced by this desktop's word. */
export function desktopWords(text: string, mac = isMac): string {
  if (mac) return text;
  let out = text;
  for (const [from, to] of DESKTOP_WORDS) out = out.split(from).join(to);
  return out;
}

/** Short form for markup. */
export const w = (text: string) => desktopWords(text);
