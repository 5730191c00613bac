import { describe, expect, it } from 'vitest';
import { fmtBytes, fmtClock, fmtDateTime, fmtPercent, fmtRate, fmtSince, fmtSinceShort } from '../src/lib/format';
import { GiB, MiB } from './fixtures';

const NOW = 1_700_000_000_000; // ms
const T = NOW / 1000; // the same moment in seconds

describe('formatters', () => {
  it.each([
    ['fmtBytes 0 keeps its unit', fmtBytes(0), '0 B'],
    ['fmtBytes negative', fmtBytes(-5), '0 B'],
    ['fmtBytes missing', fmtBytes(undefined), '0 B'],
    ['fmtBytes 1023', fmtBytes(1023), '1023 B'],
    ['fmtBytes 1 KB', fmtBytes(1024), '1 KB'],
    ['fmtBytes 1536 KB rounds to whole KB', fmtBytes(1535), '1 KB'],
    ['fmtBytes 5.5 MB', fmtBytes(5.5 * MiB), '5.5 MB'],
    ['fmtBytes 150 MB has no decimals', fmtBytes(150 * MiB), '150 MB'],
    ['fmtBytes 1.5 GB', fmtBytes(1.5 * GiB), '1.5 GB'],
    ['fmtBytes 2 GB with 0 decimals', fmtBytes(2 * GiB, 0), '2 GB'],
    ['fmtRate 0 is empty', fmtRate(0), ''],
    ['fmtRate', fmtRate(2048), '2 KB/s'],
    ['fmtPercent default', fmtPercent(12.6), '13%'],
    ['fmtPercent decimals', fmtPercent(12.64, 1), '12.6%'],
    ['fmtPercent missing', fmtPercent(null), '0%'],
    ['fmtSince 0 is empty', fmtSince(0, NOW), ''],
    ['fmtSince seconds', fmtSince(T - 42, NOW), '42 秒'],
    ['fmtSince future clamps to 0', fmtSince(T + 100, NOW), '0 秒'],
    ['fmtSince minutes', fmtSince(T - 125, NOW), '2 分钟'],
    ['fmtSince hours', fmtSince(T - 3700, NOW), '1 小时 1 分'],
    ['fmtSince days', fmtSince(T - 2 * 86400 - 7200, NOW), '2 天 2 小时'],
    ['fmtSinceShort exactly 2 days', fmtSinceShort(T - 2 * 86400, NOW), '2 天'],
    ['fmtSinceShort days and hours', fmtSinceShort(T - 86400 - 3600, NOW), '1 天 1 时'],
    ['fmtSinceShort 3700 s', fmtSinceShort(T - 3700, NOW), '1 时 1 分'],
    ['fmtSinceShort whole hour', fmtSinceShort(T - 7200, NOW), '2 时'],
    ['fmtSinceShort minutes', fmtSinceShort(T - 61, NOW), '1 分'],
    ['fmtSinceShort seconds', fmtSinceShort(T - 5, NOW), '5 秒'],
    ['fmtDateTime 0 is empty', fmtDateTime(0), ''],
  ])('%s', (_n, got, want) => expect(got).toBe(want));

  it('fmtClock shows the date only for another day, without leading zeros', () => {
    const now = new Date(2026, 2, 5, 12, 0, 0).getTime();
    expect(fmtClock(new Date(2026, 2, 5, 9, 8, 7).getTime(), now)).toBe('09:08:07');
    expect(fmtClock(new Date(2026, 2, 4, 23, 59, 1).getTime(), now)).toBe('3月4日 23:59:01');
  });

  it('fmtDateTime pads month, day, hour and minute', () => {
    expect(fmtDateTime(new Date(2026, 0, 2, 3, 4).getTime() / 1000)).toBe('2026-01-02 03:04');
  });
});
