// Entry point of the one-click speed-up dialog (built with the panel work).
export const accel: { open: boolean; quick: boolean } = $state({ open: false, quick: false });

export function openAccel(quick = false) {
  accel.quick = quick;
  accel.open = true;
}
