// Props a bench can change on a mounted component, each replaced whole (not
// proxied), as a page passes its derived values.
export function rawProps<T extends Record<string, unknown>>(init: T): T {
  const out = {} as T;
  for (const k of Object.keys(init) as (keyof T)[]) {
    let v = $state.raw(init[k]);
    Object.defineProperty(out, k, { get: () => v, set: (x) => (v = x), enumerable: true });
  }
  return out;
}
