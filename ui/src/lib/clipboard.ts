// Copying a text for the user: the one place that talks to the clipboard.
import { showToast } from './store.svelte';

/** Puts `text` on the clipboard; false when the page is not allowed to. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

/** copyText, then a toast saying whether it worked. */
export async function copyWithToast(text: string): Promise<void> {
  if (await copyText(text)) showToast('已复制');
  else showToast('复制失败', 'err');
}
