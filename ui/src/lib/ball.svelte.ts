// The floating ball's behaviour, put together from its parts: the pointer
// (click, double click, drag), the cleaning / done modes the core holds the
// ball still for, and settling against the screen edge after a drag.
import type { BallState } from './types';
import { ballModes, type BallMode } from './ball/mode';
import { ballPointer } from './ball/pointer';
import { ballSettle } from './ball/settle';

export { CLEANING_MS, DONE_MS, HOLD_EXTRA_MS, type BallMode } from './ball/mode';
export { DOUBLE_CLICK_MS, DRAG_PX, RIPPLE_MS, type PointerLike } from './ball/pointer';
export { SETTLE_DELAY_MS, SETTLE_RETRY_MS } from './ball/settle';
export { BALL_FRAME_MS, BREATHE_MS, badgeText, ballTooltip, doneTexts, glowAt, shortSize } from './ball/texts';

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

  const modes = ballModes(v);
  const settle = ballSettle();
  const pointer = ballPointer(v, modes.holdMode, settle.startDrag);

  return {
    v,
    holdMode: modes.holdMode,
    showDone: modes.showDone,
    settleSoon: settle.settleSoon,
    pointerDown: pointer.pointerDown,
    pointerMove: pointer.pointerMove,
    pointerUp: pointer.pointerUp,
    contextMenu: pointer.contextMenu,
    pointerLeave: pointer.pointerLeave,
    pointerEnter: pointer.pointerEnter,
    coreHover: pointer.coreHover,
    destroy() {
      pointer.destroy();
      modes.destroy();
      settle.destroy();
    },
    get dragging() {
      return settle.dragging;
    },
  };
}

export type BallController = ReturnType<typeof createBall>;
