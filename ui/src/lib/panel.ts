// Size of the tray panel window: as tall as its content, taller while a
// dialog needs the room, never taller than a laptop screen comfortably holds.
export const PANEL_WIDTH = 360;
export const PANEL_MAX_H = 780;
export const PANEL_CONFIRM_H = 430;
export const PANEL_ACCEL_H = 560;

export function panelHeight(content: number, confirmOpen: boolean, accelOpen: boolean): number {
  const h = Math.max(
    Math.ceil(Number.isFinite(content) ? content : 0),
    confirmOpen ? PANEL_CONFIRM_H : 0,
    accelOpen ? PANEL_ACCEL_H : 0,
  );
  return Math.min(PANEL_MAX_H, h);
}
