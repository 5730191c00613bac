// Settings edits and the core's copy of the settings.
// Every edit bumps `editGen`; `ackGen` is the edit the core has confirmed.
// A copy from the core (save reply, "settings" event, reload) is adopted only
// when no edit came after the moment it was asked for, so no edit is lost.
import { api } from './api';
import { errText } from './bridge';
import { showToast } from './dialogs';
import { saveSafe } from './settings';
import { store } from './storeState.svelte';
import type { Settings } from './types';

let editGen = 0;
let ackGen = 0;
let coreSettings: Settings | null = null;
let saveTimer: ReturnType<typeof setTimeout> | null = null;

const editsPending = () => editGen !== ackGen;

function adoptSettings(s: Settings) {
  coreSettings = s;
  store.settings = s;
}

export function resetSettingsSync() {
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = null;
  editGen = ackGen = 0;
  coreSettings = null;
}

/** The edit count now, to hand to `settingsFromCore` with the copy asked for now. */
export const editMark = () => editGen;

/** The core's copy, asked for at `mark` (or sent by the core unasked). */
export function settingsFromCore(s: Settings, mark = editGen) {
  if (mark === editGen && !editsPending()) adoptSettings(s);
  else coreSettings = s;
}

/** Saves the store's settings after 400 ms of quiet; call after every edit. */
export function saveSettingsSoon() {
  editGen++;
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    void saveNow();
  }, 400);
}

async function saveNow() {
  if (!store.settings) return;
  const gen = editGen;
  try {
    const stored = await api.saveSettings(saveSafe($state.snapshot(store.settings), coreSettings));
    coreSettings = stored;
    if (gen === editGen) {
      ackGen = gen;
      store.settings = stored;
    }
  } catch (e) {
    showToast(`保存失败：${errText(e)}`, 'err');
  }
}
