// Words and rows of the battery and temperature page.
import type { PowerInfo, Proc } from '../../lib/types';
import { w } from '../../lib/words';

export type { PowerInfo } from '../../lib/types';

/** Battery times always carry both parts from an hour on. */
export function batteryTime(mins: number): string {
  const t = Math.max(0, Math.round(mins));
  return t >= 60 ? `${Math.floor(t / 60)} 时 ${t % 60} 分` : `${t} 分`;
}

export function batteryState(p: PowerInfo): string {
  const mins = p.minutes ?? 0;
  if (p.charging) return mins > 0 ? `在充电，还要 ${batteryTime(mins)} 充满` : '在充电';
  if (p.plugged) return p.full || p.pct >= 99 ? '接着电源，已充满' : '接着电源，没在充（系统在保护电池）';
  return mins > 0 ? `用电池，还能用 ${batteryTime(mins)}` : '用电池，正在估还能用多久';
}

export function healthWord(h: number): string {
  if (h >= 90) return '很好';
  if (h >= 80) return '正常';
  if (h >= 70) return '有点老了，续航会变短';
  return '老化明显，考虑换电池';
}

export function thermalNote(level: number): string {
  if (level >= 2) return w('CPU 在自动降速，把不急的放到效率核会好些');
  if (level >= 1) return '开始发热，还没降速';
  return '没在降速';
}

export interface EnergyRow {
  key: string;
  name: string;
  sub: string;
  pid: number | null;
  app: string | null;
  exe: string;
  power: number;
  energy: number;
}

/** Who uses the most energy, by process or summed per app; near-zero rows are dropped. */
/** Energy is counted from each process's start, so some process always has
 * some where the system reports it; none at all means it is not reported. */
export const perProcPowerKnown = (procs: readonly Proc[]) => procs.some((p) => p.energy > 0 || p.power > 0);

export const NO_PER_PROC_POWER = '这台电脑读不到每个进程的耗电';

export function energyRows(
  procs: readonly Proc[],
  mode: 'app' | 'proc',
  by: 'power' | 'energy',
  limit = 40,
): EnergyRow[] {
  const users = procs.filter((p) => p.energy > 0);
  let rows: EnergyRow[];
  if (mode === 'proc') {
    rows = users.map((p) => ({
      key: `p${p.pid}`,
      name: p.name,
      sub: p.app && p.app !== p.name ? p.app : '',
      pid: p.pid,
      app: null,
      exe: p.exe,
      power: p.power,
      energy: p.energy,
    }));
  } else {
    const byApp = new Map<string, EnergyRow & { n: number }>();
    for (const p of users) {
      const app = p.app || p.name;
      let r = byApp.get(app);
      if (!r) {
        r = { key: `a${app}`, name: app, sub: '', pid: null, app, exe: '', power: 0, energy: 0, n: 0 };
        byApp.set(app, r);
      }
      r.n++;
      r.power += p.power;
      r.energy += p.energy;
      if (!r.exe.includes('.app/') && p.exe.includes('.app/')) r.exe = p.exe;
      else if (!r.exe && p.exe) r.exe = p.exe;
    }
    rows = [...byApp.values()].map(({ n, ...r }) => ({ ...r, sub: n > 1 ? `${n} 个进程` : '' }));
  }
  return rows
    .filter((r) => !(r.power < 0.05 && r.energy < 36))
    .sort((a, b) => b[by] - a[by] || b.energy - a.energy)
    .slice(0, limit);
}

export function fmtWatts(w: number): string {
  if (!(w >= 0.05)) return '';
  return w < 10 ? `${w.toFixed(1)} W` : `${w.toFixed(0)} W`;
}

export function fmtEnergy(joules: number): string {
  const wh = (Number(joules) || 0) / 3600;
  if (wh < 0.01) return '';
  return wh < 1 ? `${(wh * 1000).toFixed(0)} mWh` : `${wh.toFixed(1)} Wh`;
}
