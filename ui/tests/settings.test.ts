import { describe, expect, it } from 'vitest';
import { whole } from '../src/lib/api';
import { enabledThreshold, saveSafe, toU64 } from '../src/lib/settings';
import { settings } from './fixtures';

describe('unsigned numbers', () => {
  it.each([
    [5, 5],
    [2.4, 2],
    [2.5, 3],
    [-1, 0],
    ['7', 7],
    ['', 0],
    [NaN, 0],
    [null, 0],
  ])('whole(%s) = %s', (v, want) => expect(whole(v)).toBe(want));

  it.each([
    ['', 9, 9],
    ['abc', 9, 9],
    [null, 9, 9],
    [1.5, 9, 2],
    [-4, 9, 0],
    ['30', 9, 30],
  ])('toU64(%s, %s) = %s', (v, fb, want) => expect(toU64(v, fb)).toBe(want));

  it('saveSafe falls back to the last stored value per rule id', () => {
    const prev = settings();
    prev.rules[0].durationSecs = 77;
    const s = settings();
    s.rules.reverse(); // order changed on the page
    const sys = s.rules.find((r) => r.id === 'sysCpu')!;
    (sys as any).durationSecs = '';
    (sys as any).threshold = '';
    (s.autoRules[0] as any).mins = 0.4;
    (s as any).ballSize = 'x';
    const out = saveSafe(s, prev);
    const o = out.rules.find((r) => r.id === 'sysCpu')!;
    expect(o.durationSecs).toBe(77);
    expect(o.threshold).toBe(85);
    expect(out.autoRules[0].mins).toBe(0);
    expect(out.ballSize).toBe(1);
    expect((s as any).ballSize).toBe('x'); // the page copy is left alone
  });

  it('enabledThreshold is null for a disabled or missing rule', () => {
    const s = settings();
    expect(enabledThreshold(s, 'sysCpu')).toBe(85);
    expect(enabledThreshold(s, 'gpu')).toBeNull();
    expect(enabledThreshold(s, 'nope')).toBeNull();
    expect(enabledThreshold(null, 'sysCpu')).toBeNull();
  });
});
