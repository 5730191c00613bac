// Without compositing, each rendering update repaints the box around
// everything that changed in it. Parts of a window far apart that change with
// the same sample are drawn in frames of their own, one after the other.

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
