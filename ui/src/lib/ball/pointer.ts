// The ball under the pointer: a press shows a ripple; a release within a few
// pixels is a click (cleaning, after the double-click wait) or, the second
// time, a double click (the main window); moving further starts a drag.
import { api } from '../api';
import { appWindow } from '../bridge';
import { CLEANING_MS, type BallMode } from './mode';

export const DRAG_PX = 3;
export const DOUBLE_CLICK_MS = 260;
export const RIPPLE_MS = 650;

export interface PointerLike {
  button: number;
  screenX: number;
  screenY: number;
}

export interface PointerView {
  mode: BallMode;
  pressed: boolean;
  hovered: boolean;
  hoverByCore: boolean;
  ripples: number[];
}

export function ballPointer(v: PointerView, holdMode: (mode: BallMode, ms: number) => void, startDrag: () => void) {
  let down: { x: number; y: number } | null = null;
  let clickTimer: ReturnType<typeof setTimeout> | null = null;
  const rippleTimers = new Set<ReturnType<typeof setTimeout>>();
  let rippleSeq = 0;

  function pointerDown(e: PointerLike) {
    if (e.button !== 0) return;
    const id = ++rippleSeq;
    v.ripples = [...v.ripples, id];
    const t = setTimeout(() => {
      rippleTimers.delete(t);
      v.ripples = v.ripples.filter((x) => x !== id);
    }, RIPPLE_MS);
    rippleTimers.add(t);
    down = { x: e.screenX, y: e.screenY };
    v.pressed = true;
  }

  /** `buttons` is the held-buttons mask of the move event. */
  function pointerMove(e: PointerLike & { buttons: number }) {
    if (!down || !(e.buttons & 1)) return;
    if (Math.hypot(e.screenX - down.x, e.screenY - down.y) <= DRAG_PX) return;
    down = null;
    v.pressed = false;
    startDrag();
    try {
      void Promise.resolve(appWindow().startDragging()).catch(() => {});
    } catch {
      /* the shell could not start a drag */
    }
  }

  function pointerUp(e: PointerLike) {
    if (e.button !== 0 || !down) return;
    down = null;
    v.pressed = false;
    if (clickTimer) {
      clearTimeout(clickTimer);
      clickTimer = null;
      api.openMain(null).catch(() => {});
      return;
    }
    clickTimer = setTimeout(() => {
      clickTimer = null;
      if (v.mode === 'cleaning') return;
      holdMode('cleaning', CLEANING_MS);
      api.ballAccel().catch(() => {});
    }, DOUBLE_CLICK_MS);
  }

  function contextMenu() {
    api.ballMenu().catch(() => {});
  }

  function pointerLeave() {
    v.hovered = false;
    v.pressed = false;
  }

  function pointerEnter() {
    v.hovered = true;
  }

  function coreHover(h: boolean) {
    v.hoverByCore = h;
    // No pointer-leave reaches the page while the ball's menu holds the
    // pointer: the core's word ends the page's own hover too, and with it
    // the full opacity.
    if (!h) {
      v.pressed = false;
      v.hovered = false;
    }
  }

  function destroy() {
    if (clickTimer) clearTimeout(clickTimer);
    clickTimer = null;
    for (const t of rippleTimers) clearTimeout(t);
    rippleTimers.clear();
  }

  return { pointerDown, pointerMove, pointerUp, contextMenu, pointerLeave, pointerEnter, coreHover, destroy };
}
