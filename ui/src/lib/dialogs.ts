// The confirm dialog and the toasts, one of each list per window.
import { store, type ConfirmRequest, type Toast } from './storeState.svelte';

let toastSeq = 0;
const toastTimers = new Set<ReturnType<typeof setTimeout>>();

export function resetDialogs() {
  for (const t of toastTimers) clearTimeout(t);
  toastTimers.clear();
  toastSeq = 0;
}

/** Opens the confirm dialog; resolves with the chosen button's value. */
export function askConfirm(req: Omit<ConfirmRequest, 'resolve'>): Promise<string> {
  // One dialog at a time: a replaced dialog answers "no" so its flow ends.
  const old = store.dialog;
  return new Promise((resolve) => {
    store.dialog = { ...req, resolve };
    old?.resolve?.('no');
  });
}

export function answerDialog(value: string) {
  const d = store.dialog;
  if (!d) return;
  store.dialog = null;
  d.resolve?.(value);
}

export function showToast(text: string, kind: Toast['kind'] = 'ok') {
  const id = ++toastSeq;
  store.toasts = [...store.toasts, { id, text, kind }];
  const t = setTimeout(() => {
    toastTimers.delete(t);
    store.toasts = store.toasts.filter((x) => x.id !== id);
  }, 3500);
  toastTimers.add(t);
}
