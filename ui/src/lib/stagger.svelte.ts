// A sample shown in steps, one animation frame apart.
//
// Without compositing, WebKit repaints the box around everything that changed
// in one rendering update (when the changes are many, it paints that whole
// box into a fresh bitmap). Places far apart in a window that all change on
// every sample, such as the top of a page, a list below it and the sidebar's
// meter, made that box the window. Taking the sample one place after the
// other keeps each frame's box around one place only; once the last step has
// its frame every place shows the same sample again.
//
//   const at = stagger(() => store.snap);
//   const top = $derived(at(0));    // at once, with the source
//   const list = $derived(at(2));   // two frames later
//
// Step 0 is the source itself. Step k follows k frames after the frame that
// draws step 0 (the first animation frame after a change is that frame
// itself). A hidden document, or a step that has nothing yet, takes the new
// value at once: nothing is drawn then, and nothing waits for a frame.

import { untrack } from 'svelte';

/** The sidebar's meter: the last step; a page's places far below its top may share it. */
export const METER_STEP = 2;

/**
 * Runs `fn` in the `n`-th rendering update from now (n ≥ 1; 1 is the update
 * that paints what changed before it). Returns a function that cancels it.
 */
export function inFrame(n: number, fn: () => void): () => void {
  let left = n;
  let id = 0;
  const step = () => {
    if (--left > 0) id = requestAnimationFrame(step);
    else fn();
  };
  id = requestAnimationFrame(step);
  return () => cancelAnimationFrame(id);
}

class Cell<T> {
  v = $state.raw<T>() as T;
  constructor(v: T) {
    this.v = v;
  }
}

const hidden = () => typeof document === 'undefined' || document.hidden;

/** Call during a component's set-up (it runs an effect). */
export function stagger<T>(source: () => T, steps = METER_STEP + 1): (step: number) => T {
  const first = source();
  const cells = Array.from({ length: steps }, () => new Cell(first));
  $effect(() => {
    const v = source();
    if (hidden()) {
      for (const c of cells) c.v = v;
      return;
    }
    let k = 0;
    let id = 0;
    const next = () => {
      if (k > 0) cells[k].v = v;
      if (++k < steps) id = requestAnimationFrame(next);
    };
    untrack(() => {
      for (const c of cells) if (c.v === null || c.v === undefined) c.v = v;
    });
    id = requestAnimationFrame(next);
    return () => cancelAnimationFrame(id);
  });
  return (step) => (step <= 0 ? source() : cells[Math.min(step, steps - 1)].v);
}
