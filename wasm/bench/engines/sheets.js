// The bench's sheets, made the same in the page and in node: RGBA bytes of w × h.

// Rendered sprites: shaded discs with noise (the page's progress test sheet, cells of 64).
export function sprites(w, h) {
  const px = new Uint8Array(w * h * 4);
  let seed = 12345;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const dx = (x % 64) - 31.5,
        dy = (y % 64) - 31.5,
        d2 = dx * dx + dy * dy;
      if (d2 > 28 * 28) continue;
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      const i = (y * w + x) * 4,
        shade = 255 - Math.floor(d2 / 4);
      px[i] = (shade + (x >> 6) * 13 + ((seed >>> 16) & 15)) & 0xff;
      px[i + 1] = (shade + (y >> 6) * 29 + ((seed >>> 20) & 15)) & 0xff;
      px[i + 2] = (shade * 3 + ((seed >>> 24) & 15)) & 0xff;
      px[i + 3] = 255;
    }
  }
  return px;
}

// Photo-like: smooth value noise in octaves plus grain, opaque, no empty cells.
export function photo(w, h) {
  const px = new Uint8Array(w * h * 4);
  const lattice = (gx, gy, c) => {
    let v = Math.imul(gx, 374761393) ^ Math.imul(gy, 668265263) ^ Math.imul(c + 1, 1274126177);
    v = Math.imul(v ^ (v >>> 13), 1274126177);
    return ((v ^ (v >>> 16)) >>> 0) / 2 ** 32;
  };
  const smooth = (x, y, cell, c) => {
    const gx = Math.floor(x / cell),
      gy = Math.floor(y / cell),
      fx = x / cell - gx,
      fy = y / cell - gy;
    const a = lattice(gx, gy, c),
      b = lattice(gx + 1, gy, c),
      d = lattice(gx, gy + 1, c),
      e = lattice(gx + 1, gy + 1, c);
    return (a + (b - a) * fx) * (1 - fy) + (d + (e - d) * fx) * fy;
  };
  let seed = 7;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 4;
      for (let c = 0; c < 3; c++) {
        seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
        const v = 160 * smooth(x, y, 256, c) + 70 * smooth(x, y, 37, c) + 25 * smooth(x, y, 7, c);
        px[i + c] = Math.min(255, Math.max(0, Math.round(v + ((seed >>> 24) & 15) - 8)));
      }
      px[i + 3] = 255;
    }
  }
  return px;
}

// Many small sprites: 16-px cells, each a small flat-coloured shape with an outline, some empty.
export function smallSprites(w, h) {
  const px = new Uint8Array(w * h * 4);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const cx = x >> 4,
        cy = y >> 4,
        k = Math.imul(cx * 31 + cy, 2654435761) >>> 0;
      if (k % 7 === 0) continue;
      const dx = (x & 15) - 7.5,
        dy = (y & 15) - 7.5,
        r = 3 + ((k >>> 8) % 5);
      const d = Math.abs(dx) + Math.abs(dy) * ((k >>> 4) % 2 ? 1 : 0.6);
      if (d > r) continue;
      const i = (y * w + x) * 4,
        edge = d > r - 1;
      px[i] = edge ? 20 : (k >>> 16) & 0xff;
      px[i + 1] = edge ? 20 : (k >>> 8) & 0xff;
      px[i + 2] = edge ? 30 : k & 0xff;
      px[i + 3] = 255;
    }
  }
  return px;
}
