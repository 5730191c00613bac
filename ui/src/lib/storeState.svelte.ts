// The per-window store's state: one reactive object every root and page
// reads. What changes it lives beside it: feed.ts (the core's figures and
// alerts), settingsSync.svelte.ts, dialogs.ts and nav.ts.
import type { AlertEvent, IoPoint, PageId, Point, Settings, Snapshot } from './types';

export interface ConfirmButton {
  label: string;
  value: string;
  kind: 'plain' | 'primary' | 'danger';
}

export interface ConfirmRequest {
  title: string;
  body?: string;
  items?: string[];
  warn?: string;
  buttons: ConfirmButton[];
  resolve?: (value: string) => void;
}

export interface Toast {
  id: number;
  text: string;
  kind: 'ok' | 'err';
}

export interface Store {
  snap: Snapshot | null;
  history: Point[];
  longHistory: Point[];
  alerts: AlertEvent[];
  settings: Settings | null;
  pausedUntil: number;
  autostart: boolean;
  view: PageId;
  procQuery: string;
  procMode: 'list' | 'app' | 'tree';
  detailPid: number | null;
  breakApp: string | null;
  reportWeek: number;
  portDetail: { proto: string; port: number } | null;
  dialog: ConfirmRequest | null;
  toasts: Toast[];
  unread: number;
  io: IoPoint[];
  /** Bumped to ask the shown page to focus its search field. */
  focusSearch: number;
}

export const initial = (): Store => ({
  snap: null,
  history: [],
  longHistory: [],
  alerts: [],
  settings: null,
  pausedUntil: 0,
  autostart: false,
  view: 'overview',
  procQuery: '',
  procMode: 'list',
  detailPid: null,
  breakApp: null,
  reportWeek: 0,
  portDetail: null,
  dialog: null,
  toasts: [],
  unread: 0,
  io: [],
  focusSearch: 0,
});

// The core's figures are replaced whole on every tick and never edited in
// place, so they are kept raw: no proxy per process and field, only the
// reference is reactive. What pages edit (settings, alerts) stays deep.
class StoreState implements Store {
  snap = $state.raw<Snapshot | null>(null);
  history = $state.raw<Point[]>([]);
  longHistory = $state.raw<Point[]>([]);
  io = $state.raw<IoPoint[]>([]);
  alerts = $state<AlertEvent[]>([]);
  settings = $state<Settings | null>(null);
  pausedUntil = $state(0);
  autostart = $state(false);
  view = $state<PageId>('overview');
  procQuery = $state('');
  procMode = $state<Store['procMode']>('list');
  detailPid = $state<number | null>(null);
  breakApp = $state<string | null>(null);
  reportWeek = $state(0);
  portDetail = $state<Store['portDetail']>(null);
  dialog = $state<ConfirmRequest | null>(null);
  toasts = $state<Toast[]>([]);
  unread = $state(0);
  focusSearch = $state(0);
}

export const store: Store = new StoreState();
