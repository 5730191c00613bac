// Unread alerts: one read mark for all windows, kept in their shared local
// storage: reading the alerts in the main window clears the panel's count too.
import { windowLabel } from './bridge';
import { KEY_ALERTS_READ, lsGet, lsSet } from './storage';
import { store } from './storeState.svelte';

const readMark = () => Number(lsGet(KEY_ALERTS_READ)) || 0;
export const newestAlert = () => store.alerts.reduce((m, a) => Math.max(m, Number(a.ts) || 0), 0);

export function countUnread() {
  const mark = readMark();
  store.unread = store.alerts.filter((a) => a.ts > mark).length;
}

export function markAlertsRead() {
  const newest = newestAlert();
  if (newest > readMark()) lsSet(KEY_ALERTS_READ, String(newest));
  store.unread = 0;
}

// The main window showing the alerts page reads what arrives; hidden, it reads nothing.
export const readingAlerts = () => store.view === 'alerts' && windowLabel() !== 'panel' && !document.hidden;
