// The per-window store and the helpers every root and page stands on, from
// one place: the state (storeState.svelte.ts), the core's feed (feed.ts),
// settings edits (settingsSync.svelte.ts), dialogs and toasts (dialogs.ts),
// navigation (nav.ts) and unread alerts (unread.ts).
import { resetDialogs } from './dialogs';
import { resetFeed } from './feed';
import { resetSettingsSync } from './settingsSync.svelte';
import { initial, store } from './storeState.svelte';

export { store, type ConfirmButton, type ConfirmRequest, type Store, type Toast } from './storeState.svelte';
export {
  ALERTS_CAP,
  HISTORY_CAP,
  IO_CAP,
  LONG_CAP,
  covers,
  followFeed,
  ioPointOf,
  loadState,
  neededView,
  pointOf,
  pushAlerts,
  pushMinute,
  pushSample,
  startLive,
  stopLive,
} from './feed';
export { saveSettingsSoon } from './settingsSync.svelte';
export { answerDialog, askConfirm, showToast } from './dialogs';
export { handleGoto, openBreakdown, openPortDetail, openProcDetail, setView, showProcs } from './nav';
export { countUnread, markAlertsRead } from './unread';

/** Back to the first state; for tests and a reload of the page. */
export function resetStore() {
  resetFeed();
  resetSettingsSync();
  resetDialogs();
  Object.assign(store, initial());
}
