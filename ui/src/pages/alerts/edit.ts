// Editing the alert settings in place: a number field's text is coerced to
// what the rule allows, written back into the field, and saved when it changed.
import { saveSettingsSoon } from '../../lib/store.svelte';
import { coerceNumber, type NumberRule } from './rules';

export function numEdit(e: Event, prev: number, rule: NumberRule, set: (v: number) => void) {
  const input = e.currentTarget as HTMLInputElement;
  const v = coerceNumber(input.value, prev, rule);
  input.value = String(v);
  if (v !== prev) {
    set(v);
    saveSettingsSoon();
  }
}
