// Whether alerts are paused at this moment, for the places that show it. It
// flips back when the pause ends through one timer set for that moment
// (looked at again with each sample and each change of the pause), and no
// timer runs while nothing is paused.
import { store } from './storeState.svelte';

const MAX_DELAY = 2 ** 31 - 1; // setTimeout's longest

/** Call during a component's set-up (it runs an effect). */
export function pausedNow(): { readonly on: boolean } {
  let on = $state(false);
  $effect(() => {
    void store.snap;
    const left = store.pausedUntil - Date.now();
    on = left > 0;
    if (left <= 0) return;
    const id = setTimeout(() => (on = store.pausedUntil > Date.now()), Math.min(left, MAX_DELAY));
    return () => clearTimeout(id);
  });
  return {
    get on() {
      return on;
    },
  };
}
