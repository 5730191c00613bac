// Settings helpers: rule thresholds and a save-safe copy of the record.
import type { AutoRule, Rule, Settings } from './types';

/** Threshold of the first rule of a kind when that rule is enabled, else null. */
export function enabledThreshold(settings: Settings | null | undefined, kind: string): number | null {
  const r = settings?.rules?.find((x) => x.kind === kind);
  return r && r.enabled ? r.threshold : null;
}

export function thresholdOr(settings: Settings | null | undefined, kind: string, dflt: number): number {
  return enabledThreshold(settings, kind) ?? dflt;
}

const SETTINGS_U64 = ['intervalMs', 'bgIntervalMs'] as const;
const SETTINGS_F64 = ['ballSize', 'ballOpacity'] as const;
const RULE_U64 = ['durationSecs', 'cooldownMins', 'windowMins'] as const;
const AUTO_U64 = ['mins'] as const;

const DEFAULTS = { intervalMs: 2000, bgIntervalMs: 5000, ballSize: 1, ballOpacity: 1 };
const RULE_DEFAULTS = { threshold: 0, durationSecs: 30, cooldownMins: 30, windowMins: 60 };
const AUTO_DEFAULTS = { threshold: 100, mins: 5 };

function asNumber(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

/** A whole non-negative number, or the fallback when the field holds none (empty, text, NaN). */
export function toU64(v: unknown, fallback: number): number {
  const n = asNumber(v);
  return n === null ? fallback : Math.max(0, Math.round(n));
}

export function toF64(v: unknown, fallback: number): number {
  return asNumber(v) ?? fallback;
}

/**
 * The copy of `s` that is sent to the core. Form fields can leave an empty
 * text, a fraction or a negative number in an unsigned field, which would make
 * the core refuse the whole record; such a field takes the core's last stored
 * value (`prev`) or its default, fractions are rounded and negatives become 0.
 */
export function saveSafe(s: Settings, prev: Settings | null): Settings {
  const out: Settings = JSON.parse(JSON.stringify(s));
  for (const k of SETTINGS_U64) out[k] = toU64(s[k], prev?.[k] ?? DEFAULTS[k]);
  for (const k of SETTINGS_F64) out[k] = toF64(s[k], prev?.[k] ?? DEFAULTS[k]);
  out.rules = (s.rules ?? []).map((r, i) => {
    const p: Partial<Rule> = prev?.rules?.find((x) => x.id === r.id) ?? prev?.rules?.[i] ?? {};
    const o: Rule = { ...r };
    for (const k of RULE_U64) o[k] = toU64(r[k], p[k] ?? RULE_DEFAULTS[k]);
    o.threshold = toF64(r.threshold, p.threshold ?? RULE_DEFAULTS.threshold);
    return o;
  });
  out.autoRules = (s.autoRules ?? []).map((r, i) => {
    const p: Partial<AutoRule> = prev?.autoRules?.find((x) => x.id === r.id) ?? prev?.autoRules?.[i] ?? {};
    const o: AutoRule = { ...r };
    for (const k of AUTO_U64) o[k] = toU64(r[k], p[k] ?? AUTO_DEFAULTS[k]);
    o.threshold = toF64(r.threshold, p.threshold ?? AUTO_DEFAULTS.threshold);
    return o;
  });
  return out;
}
