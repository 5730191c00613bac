import { describe, expect, it } from 'vitest';
import { alertGroupKey, groupAlerts } from '../src/lib/alerts';
import { alert } from './fixtures';

const H = 3_600_000;

describe('alert grouping', () => {
  it.each([
    ['auto rule', alert({ ts: 1, ruleId: 'auto' }), null],
    ['pid', alert({ ts: 1, pid: 7 }), 'procCpu|p7'],
    ['app', alert({ ts: 1, pid: null, app: 'Chrome' }), 'procCpu|aChrome'],
    ['neither', alert({ ts: 1, ruleId: 'sysCpu', pid: null, app: null }), 'sysCpu|-'],
  ])('key of %s', (_n, a, want) => expect(alertGroupKey(a)).toBe(want));

  it('alerts 1.5 h apart chain into one group; the newest is last', () => {
    const list = [alert({ ts: 3 * H }), alert({ ts: 1.5 * H }), alert({ ts: 0 })];
    const g = groupAlerts(list);
    expect(g).toHaveLength(1);
    expect(g[0].items).toHaveLength(3);
    expect(g[0].last.ts).toBe(3 * H);
    expect(g[0].earliest).toBe(0);
  });

  it('a gap over two hours starts a new group', () => {
    const g = groupAlerts([alert({ ts: 5 * H }), alert({ ts: 2.9 * H })]);
    expect(g.map((x) => x.items.length)).toEqual([1, 1]);
  });

  it('auto-rule alerts never group; other keys keep their own groups in newest order', () => {
    const list = [
      alert({ ts: 10, ruleId: 'auto' }),
      alert({ ts: 9, pid: 1 }),
      alert({ ts: 8, ruleId: 'auto' }),
      alert({ ts: 7, pid: 2 }),
      alert({ ts: 6, pid: 1 }),
    ];
    const g = groupAlerts(list);
    expect(g.map((x) => [x.last.ts, x.items.length])).toEqual([
      [10, 1],
      [9, 2],
      [8, 1],
      [7, 1],
    ]);
    expect(g[0].key).toBe('auto|10|跑满 CPU');
  });

  it('twin alerts (same rule, time and title) still get groups with distinct keys', () => {
    const twin = alert({ ts: 10, ruleId: 'auto', title: '已自动暂停：X' });
    const g = groupAlerts([twin, { ...twin }, alert({ ts: 9, ruleId: 'auto', title: '已自动暂停：X' })]);
    expect(g).toHaveLength(3);
    expect(new Set(g.map((x) => x.key)).size).toBe(3);
    expect(g[0].key).toBe('auto|10|已自动暂停：X');
  });
});
