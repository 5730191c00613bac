// The ball's modes: cleaning after a click and the result after a speed-up,
// each shown for a while with the core holding the ball still meanwhile.
import { api } from '../api';
import { doneTexts } from './texts';

export const CLEANING_MS = 15000;
export const DONE_MS = 1800;
export const HOLD_EXTRA_MS = 300;

export type BallMode = 'idle' | 'cleaning' | 'done';

export interface ModeView {
  mode: BallMode;
  big: string;
  small: string;
}

export function ballModes(v: ModeView) {
  let timer: ReturnType<typeof setTimeout> | null = null;

  function holdMode(mode: BallMode, ms: number) {
    v.mode = mode;
    api.ballHold(ms + HOLD_EXTRA_MS).catch(() => {});
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      v.mode = 'idle';
    }, ms);
  }

  function showDone(ended: number, freed: number) {
    const t = doneTexts(ended, freed);
    v.big = t.big;
    v.small = t.small;
    holdMode('done', DONE_MS);
  }

  function destroy() {
    if (timer) clearTimeout(timer);
    timer = null;
  }

  return { holdMode, showDone, destroy };
}
