// Keyboard of a dialog: it takes the focus when it opens, Tab and Shift+Tab
// stay inside it, Enter runs its default button, and the focus goes back to
// where it was when it closes. Escape stays with each dialog's own handler,
// which knows what closing means there.

export interface ModalOptions {
  /** The button Enter runs (also focused on open); none: Enter is left alone. */
  defaultButton?: () => HTMLButtonElement | null | undefined;
}

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// Open dialogs, the newest last: only it handles the keys.
const stack: HTMLElement[] = [];
const topOpen = () => stack.filter((n) => n.isConnected).pop();

export function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((e) => !e.closest('[inert]') && e.tabIndex >= 0);
}

// Controls that act on Enter themselves when it is pressed on them.
const ownsEnter = (e: Element | null) =>
  !!e && (e.tagName === 'BUTTON' || e.tagName === 'TEXTAREA' || e.tagName === 'SELECT' || e.tagName === 'A');

export function modal(node: HTMLElement, opts: ModalOptions = {}) {
  let options = opts;
  const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  stack.push(node);
  if (node.tabIndex < 0 && !node.hasAttribute('tabindex')) node.tabIndex = -1;

  const takeFocus = () => {
    const d = options.defaultButton?.();
    (d && !d.disabled ? d : node).focus({ preventScroll: true });
  };
  // After the dialog's content is in place.
  queueMicrotask(takeFocus);

  function onKey(e: KeyboardEvent) {
    if (topOpen() !== node || e.defaultPrevented) return;
    if (e.key === 'Tab') {
      const list = focusables(node);
      e.preventDefault();
      if (!list.length) {
        node.focus({ preventScroll: true });
        return;
      }
      const at = list.indexOf(document.activeElement as HTMLElement);
      const next =
        at < 0 ? (e.shiftKey ? list.length - 1 : 0) : (at + (e.shiftKey ? -1 : 1) + list.length) % list.length;
      list[next].focus();
    } else if (e.key === 'Enter' && !e.isComposing) {
      const d = options.defaultButton?.();
      if (!d || d.disabled || ownsEnter(e.target instanceof Element ? e.target : null)) return;
      e.preventDefault();
      d.click();
    }
  }
  window.addEventListener('keydown', onKey, true);

  return {
    update(o: ModalOptions) {
      options = o;
    },
    destroy() {
      window.removeEventListener('keydown', onKey, true);
      const i = stack.lastIndexOf(node);
      if (i >= 0) stack.splice(i, 1);
      // Back to where it was, unless another dialog is still open above the page.
      const top = topOpen();
      if (opener && opener.isConnected && (!top || top.contains(opener))) opener.focus({ preventScroll: true });
      else top?.focus({ preventScroll: true });
    },
  };
}
