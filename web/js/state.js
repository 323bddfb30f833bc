// The workspace's record and the small numeric helpers every view shares.

export const FLAG_SELECTED = 1;
export const FLAG_EMPTY = 2;

// The pixels of the loaded image live in the core; the page keeps the drawable copy and the view.
export function createState() {
  return {
    img: null, // { canvas, ctx, filled }: the full-size drawable, filled from the core on demand
    imgW: 0,
    imgH: 0,
    fileName: 'sprites',
    grid: null, // plain copy of the core's grid after the last recompute
    scale: 1,
    panX: 0,
    panY: 0,
    autoFit: true,
    hover: -1,
    painting: 'idle', // 'idle' | 'selecting' | 'deselecting'
  };
}

export function clamp(v, lo, hi) {
  return Math.max(lo, Math.min(hi, v));
}

// Nearest integer, a half going toward positive infinity (2.5 -> 3, -2.5 -> -2).
export function roundHalfUp(v) {
  return Math.round(v);
}

export function devicePixelRatio() {
  const r = window.devicePixelRatio;
  return r > 0 ? r : 1;
}
