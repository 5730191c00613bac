// What the ball says: its result lines, tooltip and badge, and the stepped
// danger glow.
import type { BallState } from '../types';

const MiB = 1024 * 1024;
const GiB = 1024 * MiB;

/** "1.2G" from 1 GiB on, else whole megabytes "80M". */
export function shortSize(bytes: number): string {
  return bytes >= GiB ? `${(bytes / GiB).toFixed(1)}G` : `${Math.round(bytes / MiB)}M`;
}

/** The two lines the ball shows after a speed-up. */
export function doneTexts(ended: number, freed: number): { big: string; small: string } {
  if (ended > 0 && freed >= 64 * MiB) return { big: `-${shortSize(freed)}`, small: `清了 ${ended} 个` };
  if (ended > 0) return { big: '✓', small: `清了 ${ended} 个` };
  return { big: '干净', small: '无需清理' };
}

export function ballTooltip(s: BallState, fmtBytes: (n: number) => string): string {
  let t = `CPU ${Math.round(s.cpu)}% · 内存 ${Math.round(s.mem)}%`;
  if (s.sug > 0) t += `\n可以关的 ${s.sug} 个${s.sugMem > 0 ? `，约腾出 ${fmtBytes(s.sugMem)}` : ''}`;
  return `${t}\n单击清理加速，双击打开主窗口，右键更多`;
}

export const badgeText = (n: number) => (n > 9 ? '9+' : String(n));

// The danger glow is stepped by a timer a few times a second instead of
// running as a 60-frame CSS animation: on a 52 px ball it looks the same, and
// the page draws a fraction of the frames.
export const BALL_FRAME_MS = 150;
export const BREATHE_MS = 2400;
const GLOW_LEVELS = 6;

/** How far the glow is up (0..1, in sixths) at `t` ms into its breathing. */
export function glowAt(t: number): number {
  const ph = (((t % BREATHE_MS) + BREATHE_MS) % BREATHE_MS) / BREATHE_MS;
  return Math.round(((1 - Math.cos(ph * 2 * Math.PI)) / 2) * GLOW_LEVELS) / GLOW_LEVELS;
}
