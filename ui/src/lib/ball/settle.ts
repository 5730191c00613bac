// After a drag the ball settles against the screen edge once it has stopped
// moving; the core may answer "not yet" while the window is still moving.
import { api } from '../api';

export const SETTLE_DELAY_MS = 250;
export const SETTLE_RETRY_MS = 150;

export function ballSettle() {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let dragging = false;

  function settleSoon(delay = SETTLE_DELAY_MS) {
    if (timer) clearTimeout(timer);
    timer = setTimeout(async () => {
      timer = null;
      let done = true;
      try {
        done = await api.ballSettle();
      } catch {
        done = true; // a failing settle counts as settled
      }
      // A newer move may have restarted the timer meanwhile; it wins.
      if (timer) return;
      if (done) dragging = false;
      else settleSoon(SETTLE_RETRY_MS);
    }, delay);
  }

  function destroy() {
    if (timer) clearTimeout(timer);
    timer = null;
  }

  return {
    settleSoon,
    destroy,
    startDrag() {
      dragging = true;
    },
    get dragging() {
      return dragging;
    },
  };
}
