// Whether this window is on the screen, and timers that run only then.
//
// The shell keeps every window's page alive while the window is hidden, so a
// page left mounted would go on polling and ticking for nobody. Everything
// periodic in a page goes through `whileVisible` instead of setInterval:
//
//   onMount(() => whileVisible(() => void refresh(), 20_000));
//
// runs `refresh` at once (if shown), then every 20 s while the window is
// shown; nothing at all while it is hidden; once more at once when it is
// shown again, then on its interval. A run still in flight (a promise not
// settled) is not started again. The returned function stops it; onMount
// calls it on destroy. `visibility.shown` is the same fact as reactive state,
// for a `$derived` or `$effect` that should idle while hidden.

export const visibility = $state({ shown: typeof document === 'undefined' ? true : !document.hidden });

const watchers = new Set<() => void>();

function onVisibilityChange() {
  visibility.shown = !document.hidden;
  for (const w of [...watchers]) w();
}

let listening = false;
function listen() {
  if (listening || typeof document === 'undefined') return;
  listening = true;
  document.addEventListener('visibilitychange', onVisibilityChange);
}

/** True while the window is shown (read at call time). */
export const isShown = () => typeof document === 'undefined' || !document.hidden;

export interface WhileVisibleOptions {
  /** Run at once (and at once on being shown again); default true. */
  immediate?: boolean;
}

export function whileVisible(fn: () => unknown, ms: number, opts: WhileVisibleOptions = {}): () => void {
  listen();
  const immediate = opts.immediate ?? true;
  let timer: ReturnType<typeof setInterval> | null = null;
  let busy = false;
  let stopped = false;

  const run = () => {
    if (busy || stopped || !isShown()) return;
    let r: unknown;
    try {
      r = fn();
    } catch (e) {
      console.error(e);
      return;
    }
    if (r && typeof (r as Promise<unknown>).then === 'function') {
      busy = true;
      (r as Promise<unknown>).then(
        () => (busy = false),
        () => (busy = false),
      );
    }
  };
  const start = () => {
    if (timer === null) timer = setInterval(run, ms);
  };
  const halt = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
  const watcher = () => {
    if (stopped) return;
    if (isShown()) {
      if (timer === null) {
        if (immediate) run();
        start();
      }
    } else {
      halt();
    }
  };

  watchers.add(watcher);
  if (isShown()) {
    if (immediate) run();
    start();
  }
  return () => {
    stopped = true;
    halt();
    watchers.delete(watcher);
  };
}

/**
 * Whether an element is inside the page's viewport, as reactive state: a part
 * of a page scrolled out of view can stop following the figures and catch up
 * when it comes back. With several elements observed, whether any of them
 * is. Without IntersectionObserver (tests) it is always in view.
 */
export function inView(): { readonly seen: boolean; observe(el: Element): () => void } {
  const s = $state({ seen: true });
  const inside = new Set<Element>();
  return {
    get seen() {
      return s.seen;
    },
    observe(el: Element) {
      if (typeof IntersectionObserver === 'undefined') return () => {};
      const io = new IntersectionObserver((entries) => {
        for (const e of entries) {
          if (e.isIntersecting) inside.add(e.target);
          else inside.delete(e.target);
        }
        s.seen = inside.size > 0;
      });
      io.observe(el);
      return () => {
        io.disconnect();
        inside.delete(el);
      };
    },
  };
}
