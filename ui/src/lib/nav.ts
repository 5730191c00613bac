// Where the main window goes: pages, the overlays over them, and the
// targets the core sends ("goto").
import { api } from './api';
import { store, type Store } from './storeState.svelte';
import type { GotoTarget, PageId } from './types';
import { markAlertsRead } from './unread';

export function setView(v: PageId) {
  store.view = v;
  if (v === 'alerts') markAlertsRead();
}

export function openProcDetail(pid: number) {
  store.breakApp = null;
  store.detailPid = pid;
}

export function openBreakdown(app: string) {
  store.detailPid = null;
  store.portDetail = null;
  store.breakApp = app;
}

export function openPortDetail(proto: string, port: number) {
  store.detailPid = null;
  store.portDetail = { proto, port };
}

export function showProcs(query: string, mode?: Store['procMode']) {
  store.procQuery = query;
  if (mode) store.procMode = mode;
  store.view = 'procs';
}

export async function handleGoto(t: GotoTarget | null | undefined) {
  if (!t) return;
  if (typeof t.pid === 'number') {
    let alive = false;
    try {
      alive = !!(await api.alive([t.pid]))[0];
    } catch {
      alive = false;
    }
    if (alive) {
      if (t.view === 'procs') store.view = 'procs';
      openProcDetail(t.pid);
      return;
    }
  }
  if (t.app) {
    showProcs(t.app, 'app');
    return;
  }
  if (t.view) {
    if (t.view === 'report') store.reportWeek = typeof t.week === 'number' ? t.week : 0;
    store.view = t.view as PageId; // the frame shows settings for an unknown page
    if (t.view === 'alerts') markAlertsRead();
  }
}
