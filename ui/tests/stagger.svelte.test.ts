import { describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { stagger } from '../src/lib/stagger.svelte';
import { frames } from './fixtures';

// Runs stagger in an effect root over a source the test sets.
function staged(steps: number) {
  const src = $state({ v: 'a' });
  let at: (k: number) => string = () => '';
  const stop = $effect.root(() => {
    at = stagger(() => src.v, steps);
  });
  flushSync();
  const shown = () => Array.from({ length: steps }, (_, k) => at(k)).join('');
  return { src, shown, stop };
}

describe('stagger', () => {
  it('takes a value step by step, one frame apart after the frame of step 0', async () => {
    const t = staged(4);
    expect(t.shown()).toBe('aaaa');
    t.src.v = 'b';
    flushSync();
    const seen = [t.shown()];
    for (let i = 0; i < 4; i++) {
      await frames(1);
      seen.push(t.shown());
    }
    expect(seen).toEqual(['baaa', 'baaa', 'bbaa', 'bbba', 'bbbb']);
    t.stop();
  });

  it('a value arriving midway is the one every step settles on', async () => {
    const t = staged(4);
    t.src.v = 'b';
    flushSync();
    await frames(2);
    expect(t.shown()).toBe('bbaa');
    t.src.v = 'c';
    flushSync();
    await frames(5);
    expect(t.shown()).toBe('cccc');
    t.stop();
  });
});
