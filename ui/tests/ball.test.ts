import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { badgeText, ballTooltip, createBall, doneTexts, glowAt, type BallController } from '../src/lib/ball.svelte';
import { fmtBytes } from '../src/lib/format';
import { installFakeBridge, removeFakeBridge, fail, type FakeBridge } from '../src/testing/fakeBridge';
import Ball from '../src/roots/Ball.svelte';
import { flush, GiB, MiB } from './fixtures';

let fb: FakeBridge;
let ball: BallController;
let drags = 0;

beforeEach(() => {
  vi.useFakeTimers();
  drags = 0;
  fb = installFakeBridge(
    { ball_accel: null, ball_hold: null, open_main: null, ball_menu: null, ball_settle: true, ball_state: null },
    'ball',
  );
  fb.window.startDragging = () => {
    drags++;
  };
  ball = createBall();
});
afterEach(() => {
  ball.destroy();
  cleanup();
  removeFakeBridge();
  vi.useRealTimers();
});

const at = (x: number, y: number, button = 0) => ({ button, screenX: x, screenY: y, buttons: button === 0 ? 1 : 2 });

function click(dx = 0, dy = 0) {
  ball.pointerDown(at(100, 100));
  ball.pointerMove(at(100 + dx, 100 + dy));
  ball.pointerUp(at(100 + dx, 100 + dy));
}

describe('ball pointer', () => {
  it.each([
    ['still', 0, 0, true],
    ['2 px', 2, 0, true],
    ['3 px exactly', 3, 0, true],
    ['4 px', 4, 0, false],
    ['3 px diagonal (4.2 px)', 3, 3, false],
  ])('a press moving %s is a click: %s', async (_l, dx, dy, isClick) => {
    click(dx, dy);
    await vi.advanceTimersByTimeAsync(300);
    expect(fb.callsOf('ball_accel')).toHaveLength(isClick ? 1 : 0);
    expect(drags).toBe(isClick ? 0 : 1);
    expect(ball.v.pressed).toBe(false);
  });

  it('a single click starts cleaning after 260 ms and holds the ball 15.3 s', async () => {
    click();
    await vi.advanceTimersByTimeAsync(259);
    expect(fb.callsOf('ball_accel')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(ball.v.mode).toBe('cleaning');
    expect(fb.callsOf('ball_hold')).toEqual([{ ms: 15300 }]);
    expect(fb.callsOf('ball_accel')).toHaveLength(1);
    // A second click while cleaning does not start another run.
    click();
    await vi.advanceTimersByTimeAsync(300);
    expect(fb.callsOf('ball_accel')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(ball.v.mode).toBe('idle');
  });

  it('a double click within 260 ms opens the main window and starts nothing', async () => {
    click();
    await vi.advanceTimersByTimeAsync(200);
    click();
    await vi.advanceTimersByTimeAsync(1000);
    expect(fb.callsOf('open_main')).toEqual([{ target: null }]);
    expect(fb.callsOf('ball_accel')).toHaveLength(0);
    expect(ball.v.mode).toBe('idle');
  });

  it('the right button does not click; the context menu asks the core', async () => {
    ball.pointerDown(at(1, 1, 2));
    ball.pointerUp(at(1, 1, 2));
    ball.contextMenu();
    await vi.advanceTimersByTimeAsync(300);
    expect(fb.callsOf('ball_accel')).toHaveLength(0);
    expect(fb.callsOf('ball_menu')).toHaveLength(1);
  });

  it('leaving clears hover and press; a core hover-off clears press', () => {
    ball.pointerEnter();
    ball.pointerDown(at(1, 1));
    ball.pointerLeave();
    expect([ball.v.hovered, ball.v.pressed]).toEqual([false, false]);
    ball.pointerDown(at(1, 1));
    ball.coreHover(false);
    expect(ball.v.pressed).toBe(false);
  });

  it('after the right-click menu, the core hover-off ends the page hover too', () => {
    ball.pointerEnter();
    ball.coreHover(true);
    ball.contextMenu();
    // The menu took the pointer; no pointer-leave comes.
    ball.coreHover(false);
    expect([ball.v.hovered, ball.v.hoverByCore]).toEqual([false, false]);
  });
});

describe('ball done and hold', () => {
  it.each([
    [2, 80 * MiB, '-80M', '清了 2 个'],
    [1, 1.5 * GiB, '-1.5G', '清了 1 个'],
    [2, 10 * MiB, '✓', '清了 2 个'],
    [3, 0, '✓', '清了 3 个'],
    [0, 0, '干净', '无需清理'],
    [0, 500 * MiB, '干净', '无需清理'],
  ])('showDone(%s, %s) → %s / %s', (ended, freed, big, small) => {
    expect(doneTexts(ended, freed)).toEqual({ big, small });
  });

  it('done replaces cleaning for 1.8 s and holds for 2.1 s', async () => {
    ball.holdMode('cleaning', 15000);
    ball.showDone(2, 80 * MiB);
    expect(ball.v.mode).toBe('done');
    expect(fb.callsOf('ball_hold')).toEqual([{ ms: 15300 }, { ms: 2100 }]);
    await vi.advanceTimersByTimeAsync(1799);
    expect(ball.v.mode).toBe('done');
    await vi.advanceTimersByTimeAsync(1);
    expect(ball.v.mode).toBe('idle');
  });

  it('a failing hold is ignored', async () => {
    fb.replies.ball_hold = fail('no');
    ball.holdMode('done', 100);
    await flush();
    expect(ball.v.mode).toBe('done');
  });
});

describe('ball settle', () => {
  it('settles 250 ms after the last move and retries every 150 ms while the core says no', async () => {
    const answers = [false, false, true];
    fb.replies.ball_settle = () => answers.shift();
    ball.settleSoon();
    await vi.advanceTimersByTimeAsync(100);
    ball.settleSoon(); // a later move restarts the wait
    await vi.advanceTimersByTimeAsync(249);
    expect(fb.callsOf('ball_settle')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fb.callsOf('ball_settle')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(150);
    expect(fb.callsOf('ball_settle')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(150);
    expect(fb.callsOf('ball_settle')).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fb.callsOf('ball_settle')).toHaveLength(3);
  });

  it('a failing settle counts as settled', async () => {
    fb.replies.ball_settle = fail('gone');
    ball.settleSoon();
    await vi.advanceTimersByTimeAsync(1000);
    expect(fb.callsOf('ball_settle')).toHaveLength(1);
  });
});

describe('ball view', () => {
  it('texts: badge caps at 9+, tooltip lists suggestions', () => {
    expect([badgeText(3), badgeText(9), badgeText(10)]).toEqual(['3', '9', '9+']);
    const s = { cpu: 12.6, mem: 48.2, level: 'ok', sug: 2, sugMem: 300 * MiB, scale: 1, alpha: 1 };
    expect(ballTooltip(s, fmtBytes)).toBe(
      'CPU 13% · 内存 48%\n可以关的 2 个，约腾出 300 MB\n单击清理加速，双击打开主窗口，右键更多',
    );
    expect(ballTooltip({ ...s, sug: 0 }, fmtBytes)).toBe('CPU 13% · 内存 48%\n单击清理加速，双击打开主窗口，右键更多');
  });

  it('shows the status, the badge while idle, and the result of a speed-up', async () => {
    fb.replies.ball_state = { cpu: 30, mem: 61.4, level: 'warn', sug: 12, sugMem: 0, scale: 1.2, alpha: 0.5 };
    render(Ball);
    await flush();
    expect(screen.getByTestId('ball-centre').textContent!.replace(/\s/g, '')).toBe('61%');
    expect(screen.getByTestId('ball-badge').textContent).toBe('9+');
    const view = screen.getByTestId('root-ball');
    expect(view.style.transform).toBe('scale(1.2)');
    expect(view.style.opacity).toBe('0.5');
    fb.fire('ball-accel', { ended: 2, freed: 80 * MiB });
    await tick();
    expect(screen.getByTestId('ball-big').textContent).toBe('-80M');
    expect(screen.getByTestId('ball-small').textContent).toBe('清了 2 个');
    // The result stands alone on the face, its type kept at 100 % on a ball this size or larger.
    expect(screen.getByTestId('ball').classList.contains('done')).toBe(true);
    expect(screen.getByTestId('ball-centre').style.getPropertyValue('--keep')).toBe('1');
    expect(screen.queryByTestId('ball-badge')).toBeNull();
    expect(view.style.opacity).toBe('1');
    fb.fire('ball', { cpu: 5, mem: 20, level: 'ok', sug: 0, sugMem: 0, scale: 1, alpha: 1 });
    await vi.advanceTimersByTimeAsync(2000);
    expect(screen.getByTestId('ball-centre').textContent!.replace(/\s/g, '')).toBe('20%');
  });

  it('the glow breathes over 2.4 s at about 7 frames a second', () => {
    expect([glowAt(0), glowAt(600), glowAt(1200), glowAt(1800), glowAt(2400)]).toEqual([0, 0.5, 1, 0.5, 0]);
  });

  it('a ball smaller than 90 % scales the result back up to that size', async () => {
    fb.replies.ball_state = { cpu: 30, mem: 40, level: 'ok', sug: 0, sugMem: 0, scale: 0.7, alpha: 1 };
    render(Ball);
    await flush();
    fb.fire('ball-accel', { ended: 0, freed: 0 });
    await tick();
    const keep = Number(screen.getByTestId('ball-centre').style.getPropertyValue('--keep'));
    expect(keep * 0.7).toBeCloseTo(0.9, 5);
  });

  it('draws a new figure on the ring in one redraw without a timer, the glow a few times a second, and nothing while docked', async () => {
    fb.replies.ball_state = { cpu: 0, mem: 0, level: 'ok', sug: 0, sugMem: 0, scale: 1, alpha: 1 };
    render(Ball);
    await flush();
    const ring = screen.getByTestId('ring-cpu');
    const offset = () => Number(ring.getAttribute('stroke-dashoffset'));
    const full = offset();
    fb.fire('ball', { cpu: 50, mem: 0, level: 'ok', sug: 0, sugMem: 0, scale: 1, alpha: 1 });
    await tick();
    expect(offset()).toBeCloseTo(full / 2, 5);
    expect(vi.getTimerCount()).toBe(0);
    fb.fire('ball', { cpu: 50, mem: 0, level: 'danger', sug: 0, sugMem: 0, scale: 1, alpha: 1 });
    await tick();
    const edge = () => screen.getByTestId('ball').style.getPropertyValue('--g-edge');
    const glows = new Set<string>();
    for (let t = 0; t < 2400; t += 50) {
      await vi.advanceTimersByTimeAsync(50);
      glows.add(edge());
    }
    expect(glows.has('45%')).toBe(true);
    expect(glows.has('100%')).toBe(true);
    // Docked: the glow rests and no timer runs.
    fb.fire('ball-dock', true);
    await tick();
    expect(edge()).toBe('100%');
    expect(vi.getTimerCount()).toBe(0);
  });

  it('has its window draw afresh once the badge goes or the look changes, not for a new figure', async () => {
    fb.replies.ball_state = { cpu: 0, mem: 0, level: 'ok', sug: 3, sugMem: 0, scale: 1, alpha: 1 };
    render(Ball);
    await flush();
    expect(screen.getByTestId('ball-badge')).toBeTruthy();
    const before = fb.cleared;
    fb.fire('ball', { cpu: 30, mem: 40, level: 'ok', sug: 3, sugMem: 0, scale: 1, alpha: 1 });
    await flush();
    expect(fb.cleared).toBe(before);
    fb.fire('ball', { cpu: 30, mem: 40, level: 'ok', sug: 0, sugMem: 0, scale: 1, alpha: 1 });
    await flush();
    expect(screen.queryByTestId('ball-badge')).toBeNull();
    expect(fb.cleared).toBe(before + 1);
    fb.fire('ball-dock', true);
    await flush();
    expect(fb.cleared).toBe(before + 2);
  });
});
