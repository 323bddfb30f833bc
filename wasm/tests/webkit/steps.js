// A small load, slice and export, run in node and in WebKitGTK alike; returns the PNG's base64.
export function smallExport(core) {
  const w = 8,
    h = 4,
    px = new Uint8Array(w * h * 4);
  for (let i = 0; i < w * h; i++) px.set([i * 9, 255 - i, i & 1 ? 0 : 200, i % 3 ? 255 : 0], i * 4);
  core.loadRgba(px, w, h);
  core.recompute(
    { mode: 'size', cellW: 2, cellH: 2, cols: 1, rows: 1, offsetX: 0, offsetY: 0, spacingX: 0, spacingY: 0 },
    true,
  );
  core.exportPack({ outCols: 3, padding: 1, margin: 0, maxPerSheet: 0, trim: true, pot: true });
  return core.exportSheetBase64(0).text;
}
