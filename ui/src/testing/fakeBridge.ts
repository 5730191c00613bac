// A stand-in for the shell's bridge, for tests: a table of command → reply,
// a log of calls, and a way to fire events and focus changes.
import type { BridgeEvent, VelmoraBridge } from '../lib/bridge';

export type Reply = ((args: Record<string, any>) => unknown) | FakeError | object | string | number | boolean | null;

export class FakeError {
  constructor(public text: string) {}
}
/** A table entry that makes the command reject with this text. */
export const fail = (text: string) => new FakeError(text);

export interface Call {
  cmd: string;
  args: Record<string, any>;
}

export interface FakeBridge extends VelmoraBridge {
  calls: Call[];
  /** What the page showed each time it told the shell it was ready. */
  readyWith: string[];
  /** The page shown each time the page asked the shell to look again under the pointer. */
  pointerRefreshedOn: string[];
  /** How often the page asked its see-through window to draw afresh. */
  cleared: number;
  replies: Record<string, Reply>;
  emitted: { label: string; event: string; payload: unknown }[];
  fire(event: string, payload: unknown): void;
  focus(focused: boolean): void;
  callsOf(cmd: string): Record<string, any>[];
  listeners(event: string): number;
}

export function installFakeBridge(replies: Record<string, Reply> = {}, label = 'main'): FakeBridge {
  const subs = new Map<string, Set<(e: BridgeEvent) => void>>();
  const focusSubs = new Set<(f: boolean) => void>();
  const fake: FakeBridge = {
    label,
    calls: [],
    readyWith: [],
    pointerRefreshedOn: [],
    cleared: 0,
    replies,
    emitted: [],
    invoke(cmd, args) {
      fake.calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      if (!(cmd in fake.replies)) return Promise.reject(`Command ${cmd} not found`);
      let r: unknown = fake.replies[cmd];
      try {
        if (typeof r === 'function') r = (r as (a: Record<string, any>) => unknown)(args);
      } catch (e) {
        return Promise.reject(typeof e === 'string' ? e : String(e));
      }
      return Promise.resolve(r).then((v) => (v instanceof FakeError ? Promise.reject(v.text) : v));
    },
    listen(event, cb) {
      if (!subs.has(event)) subs.set(event, new Set());
      subs.get(event)!.add(cb);
      return () => subs.get(event)?.delete(cb);
    },
    emitTo(l, event, payload) {
      fake.emitted.push({ label: l, event, payload });
      return Promise.resolve();
    },
    window: {
      setSize() {},
      startDragging() {},
      onFocusChanged(cb) {
        focusSubs.add(cb);
        return () => focusSubs.delete(cb);
      },
      onMoved() {
        return () => {};
      },
      hide() {},
      show() {},
      ready() {
        fake.readyWith.push(document.body.textContent ?? '');
      },
      clear() {
        fake.cleared += 1;
      },
      refreshPointer() {
        const page = document.querySelector('[data-testid^="page-"]');
        fake.pointerRefreshedOn.push(page?.getAttribute('data-testid') ?? '');
      },
    },
    fire(event, payload) {
      for (const cb of [...(subs.get(event) ?? [])]) cb({ event, payload });
    },
    focus(f) {
      for (const cb of [...focusSubs]) cb(f);
    },
    callsOf(cmd) {
      return fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
    listeners(event) {
      return subs.get(event)?.size ?? 0;
    },
  };
  window.__VELMORA__ = fake;
  return fake;
}

export function removeFakeBridge() {
  delete window.__VELMORA__;
}
