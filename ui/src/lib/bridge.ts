// Typed access to the object the native shell injects into every app page.
// All IPC, events and window operations go through here.
import { tick } from 'svelte';

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

export interface WindowOps {
  setSize(w: number, h: number): Promise<void> | void;
  startDragging(): Promise<void> | void;
  onFocusChanged(cb: (focused: boolean) => void): Unlisten;
  onMoved(cb: (pos: { x: number; y: number }) => void): Unlisten;
  hide(): Promise<void> | void;
  show(): Promise<void> | void;
  /** The page shows what it should: a window waiting to be shown may appear. */
  ready(): Promise<void> | void;
  /** Look again at what is under the pointer: a tooltip of an element that is gone goes. */
  refreshPointer(): Promise<void> | void;
  /** A see-through window drops what it drew and draws the page afresh: what went away leaves no pixels. */
  clear(): Promise<void> | void;
}

export interface VelmoraBridge {
  label: string;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, cb: (e: BridgeEvent) => void): Unlisten;
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  window: WindowOps;
}

declare global {
  interface Window {
    __VELMORA__?: VelmoraBridge;
  }
}

const NO_SHELL = '没有连上 Velmora 核心';

// Outside the shell (a plain browser) the page still mounts; every call fails softly.
const detached: VelmoraBridge = {
  label: 'main',
  invoke: () => Promise.reject(NO_SHELL),
  listen: () => () => {},
  emitTo: () => Promise.resolve(),
  window: {
    setSize: () => {},
    startDragging: () => {},
    onFocusChanged: () => () => {},
    onMoved: () => () => {},
    hide: () => {},
    show: () => {},
    ready: () => {},
    refreshPointer: () => {},
    clear: () => {},
  },
};

export function bridge(): VelmoraBridge {
  return (typeof window !== 'undefined' && window.__VELMORA__) || detached;
}

export function windowLabel(): string {
  return bridge().label || 'main';
}

/** The text of a rejection, whatever shape it came in. */
export function errText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message);
  return String(e);
}

/** Calls a core command; a rejection always carries the core's error text. */
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await bridge().invoke(cmd, args)) as T;
  } catch (e) {
    throw errText(e);
  }
}

export function listen<T>(event: string, cb: (payload: T) => void): Unlisten {
  return bridge().listen(event, (e) => cb(e.payload as T));
}

export function emitTo(label: string, event: string, payload: unknown): Promise<void> {
  return bridge().emitTo(label, event, payload);
}

export function appWindow(): WindowOps {
  return bridge().window;
}

/** After the page changed under a still pointer: its tooltip follows what is there now. */
export function refreshPointer() {
  void tick()
    .then(() => appWindow().refreshPointer())
    .catch(() => {});
}

/** Once the page's first view is built: the shell shows a window only then. */
export function pageReady() {
  void tick()
    .then(() => appWindow().ready())
    .catch(() => {});
}
