// The floating ball's behaviour: pointer handling (click, double click, drag),
// the cleaning / done modes the core holds the ball still for, and settling
// against the screen edge after a drag.
import { api } from './api';
import { appWindow } from './bridge';
import type { BallState } from './types';

export const DRAG_PX = 3;
export const DOUBLE_CLICK_MS = 260;
export const CLEANING_MS = 15000;
export const DONE_MS = 1800;
export const HOLD_EXTRA_MS = 300;
export const SETTLE_DELAY_MS = 250;
export const SETTLE_RETRY_MS = 150;
export const RIPPLE_MS = 650;

const MiB = 1024 * 1024;
const GiB = 1024 * MiB;

export type BallMode = 'idle' | 'cleaning' | 'done';

/** "1.2G" from 1 GiB on, else whole megabytes "80M". */
export function shortSize(bytes: number): string {
  return bytes >= GiB ? `${(bytes / GiB).toFixed(1)}G` : `${Math.round(bytes / MiB)}M`;
}

/** The two lines the ball shows after a speed-up. */
export function doneTexts(ended: number, freed: number): { big: string; small: string } {
  if (ended > 0 && freed >= 64 * MiB) return { big: `-${shortSize(freed)}`, small: `清了 ${ended} 个` };
  if (ended > 0) return { big: '✓', small: `清了 ${ended} 个` };
  return { big: '干净', small: '无需清理' };
}

export function ballTooltip(s: BallState, fmtBytes: (n: number) => string): string {
  let t = `CPU ${Math.round(s.cpu)}% · 内存 ${Math.round(s.mem)}%`;
  if (s.sug > 0) t += `\n可以关的 ${s.sug} 个${s.sugMem > 0 ? `，约腾出 ${fmtBytes(s.sugMem)}` : ''}`;
  return `${t}\n单击清理加速，双击打开主窗口，右键更多`;
}

export const badgeText = (n: number) => (n > 9 ? '9+' : String(n));

export interface PointerLike {
  button: number;
  screenX: number;
  screenY: number;
}

// The danger glow is stepped by a timer a few times a second instead of
// running as a 60-frame CSS animation: on a 52 px ball it looks the same, and
// the page draws a fraction of the frames.
export const BALL_FRAME_MS = 150;
export const BREATHE_MS = 2400;
const GLOW_LEVELS = 6;

/** How far the glow is up (0..1, in sixths) at `t` ms into its breathing. */
export function glowAt(t: number): number {
  const ph = (((t % BREATHE_MS) + BREATHE_MS) % BREATHE_MS) / BREATHE_MS;
  return Math.round(((1 - Math.cos(ph * 2 * Math.PI)) / 2) * GLOW_LEVELS) / GLOW_LEVELS;
}

export function createBall() {
  const v = $state({
    status: { cpu: 0, mem: 0, level: 'ok', sug: 0, sugMem: 0, scale: 1, alpha: 1 } as BallState,
    hovered: false,
    hoverByCore: false,
    pressed: false,
    docked: false,
    mode: 'idle' as BallMode,
    big: '',
    small: '',
    ripples: [] as number[],
  });

  let down: { x: number; y: number } | null = null;
  let clickTimer: ReturnType<typeof setTimeout> | null = null;
  let modeTimer: ReturnType<typeof setTimeout> | null = null;
  let settleTimer: ReturnType<typeof setTimeout> | null = null;
  const rippleTimers = new Set<ReturnType<typeof setTimeout>>();
  let rippleSeq = 0;
  let dragging = false;

  function holdMode(mode: BallMode, ms: number) {
    v.mode = mode;
    api.ballHold(ms + HOLD_EXTRA_MS).catch(() => {});
    if (modeTimer) clearTimeout(modeTimer);
    modeTimer = setTimeout(() => {
      modeTimer = null;
      v.mode = 'idle';
    }, ms);
  }

  function showDone(ended: number, freed: number) {
    const t = doneTexts(ended, freed);
    v.big = t.big;
    v.small = t.small;
    holdMode('done', DONE_MS);
  }

  function settleSoon(delay = SETTLE_DELAY_MS) {
    if (settleTimer) clearTimeout(settleTimer);
    settleTimer = setTimeout(async () => {
      settleTimer = null;
      let done = true;
      try {
        done = await api.ballSettle();
      } catch {
        done = true; // a failing settle counts as settled
      }
      // A newer move may have restarted the timer meanwhile; it wins.
      if (settleTimer) return;
      if (done) dragging = false;
      else settleSoon(SETTLE_RETRY_MS);
    }, delay);
  }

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
    dragging = true;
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
    for (const t of [clickTimer, modeTimer, settleTimer]) if (t) clearTimeout(t);
    clickTimer = modeTimer = settleTimer = null;
    for (const t of rippleTimers) clearTimeout(t);
    rippleTimers.clear();
  }

  return {
    v,
    holdMode,
    showDone,
    settleSoon,
    pointerDown,
    pointerMove,
    pointerUp,
    contextMenu,
    pointerLeave,
    pointerEnter,
    coreHover,
    destroy,
    get dragging() {
      return dragging;
    },
  };
}

export type BallController = ReturnType<typeof createBall>;
