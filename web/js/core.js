// Base layer: the page's one door into the core (wasm); nothing else touches wasm memory (the
// encode workers too open their instances here: openInstance, pieceCompressor).
//
// Ownership and lifetimes:
// - The module's workspace owns the image, the grid and cell flags, the preview layouts (painted
//   a window at a time) and the export sheets. JS gets VIEWS of them (imagePixels, cellFlags, previewWindow,
//   sheetPixels): a view is valid only until the next call into this module, since any call
//   may grow memory, which detaches every old view, or replace what the view shows. Draw from a
//   view or copy it at once; never keep one across an await.
// - Bytes handed in (loadPng, loadRgba) are copied into a block that this module allocates and
//   frees within the same call (loadPngChunks: within the one load, across its awaits); the
//   caller keeps its own array. Before that copy the module frees what it rebuilds on demand
//   (the kept export sheets, the painted window): memory never shrinks, so a load that decoded
//   beside them would leave room that later loads cannot reuse.
// - Strings travel as UTF-8 through the module's scratch buffer (in) and text slot (out), both
//   read or written here and nowhere else; callers only ever see JS strings.
// - Each operation's settings cross as one record (the controls' texts by id, read in the module
//   with the page's field rule). Each result crosses as one record of numbers, read by its field
//   names, which the module declares (openInstance's record); the export plan is read part by part.
// Every failure, running out of memory included, comes back as { ok: false, error }.

const encoder = new TextEncoder();
// Pieces named at a time when they are compressed elsewhere: enough to keep every worker busy
// through a round (the most the encoder keeps in flight).
const PIECES_PER_ROUND = 16;
const internals = new WeakMap();

// For tests and benchmarks only: the module's exports and the record writer (to hand it records
// the page never makes), raw blocks of module memory (to press the module against its memory
// limit) and the memory's current size. The page never uses these.
export function coreInternals(core) {
  return internals.get(core);
}
const decoder = new TextDecoder();

// The door into one instance of the module, for the page's core and for an encode worker's:
// runs its start-up, and returns its exports (pointers read as unsigned: wasm32 pointers come
// back as signed 32-bit numbers, which above 2 GiB would be negative), its memory, the text
// slot's reader and the one reader of result records. Its own text is the workers' (see
// encode-pool.js), so it uses nothing outside itself.
export function openInstance(instance) {
  const POINTER_EXPORTS = [
    'mv_alloc',
    'mv_load_room',
    'mv_scratch',
    'mv_text_ptr',
    'mv_image_pixels',
    'mv_grid',
    'mv_cell_rect',
    'mv_cell_rects',
    'mv_cell_flags',
    'mv_guess_grid',
    'mv_preview_sheet',
    'mv_preview_window',
    'mv_export_sheet',
    'mv_export_piece',
    'mv_export_piece_band',
    'mv_piece_compress',
    'mv_export_piece_room',
  ];
  const raw = instance.exports;
  raw._initialize();
  const x = { ...raw };
  for (const name of POINTER_EXPORTS) x[name] = (...args) => raw[name](...args) >>> 0;
  const memory = raw.memory;
  const decoder = new TextDecoder();
  const text = () => decoder.decode(new Uint8Array(memory.buffer, x.mv_text_ptr(), x.mv_text_len()));
  // Each result record's field names, as the module declares them.
  const names = {};
  for (const kind of ['grid', 'cell', 'sheet', 'guess', 'piece', 'compressed']) {
    const bytes = new TextEncoder().encode(kind);
    const at = x.mv_scratch(bytes.length);
    if (at === 0) throw new RangeError('out of memory');
    new Uint8Array(memory.buffer, at, bytes.length).set(bytes);
    x.mv_record_names(at, bytes.length);
    names[kind] = text().split(' ');
  }
  // The result record of this kind at ptr, as an object by its field names; null for no record.
  function record(kind, ptr) {
    if (ptr === 0) return null;
    const fields = names[kind];
    const v = new Float64Array(memory.buffer, ptr, fields.length);
    const r = {};
    for (let i = 0; i < fields.length; i++) r[fields[i]] = v[i];
    return r;
  }
  return { x, memory, text, record };
}

// An encode worker's core: its own instance of the compiled module, compressing pieces from the
// bands it is handed. Its own text is the workers' (see encode-pool.js), with openInstance's.
export function pieceCompressor(module) {
  const { x, memory, text, record } = openInstance(new WebAssembly.Instance(module, {}));
  return {
    // Compresses pieces (as exportSheetPieces hands them out) from band, their bands one after
    // the other: { ok: true, results: [{ size, rawSize, adler, crc, lzSize, runsSize }], data
    // (the pieces' bytes one after the other) } or { ok: false, error }.
    compress(pieces, band) {
      const length = pieces.reduce((sum, p) => sum + p.bandBytes, 0);
      if (!(length <= band.byteLength))
        return { ok: false, error: `a band of ${band.byteLength} bytes for ${length}` };
      const at = x.mv_scratch(length);
      if (at === 0) return { ok: false, error: `out of memory (${length} bytes)` };
      new Uint8Array(memory.buffer, at, length).set(new Uint8Array(band, 0, length));
      const results = [];
      const datas = [];
      let from = at;
      for (const p of pieces) {
        const r = record(
          'compressed',
          x.mv_piece_compress(p.width, p.y0, p.rows, p.way, p.last ? 1 : 0, from),
        );
        if (r === null) return { ok: false, error: text() };
        datas.push(new Uint8Array(memory.buffer, r.data, r.size).slice());
        const { size, rawSize, adler, crc, lzSize, runsSize } = r;
        results.push({ size, rawSize, adler, crc, lzSize, runsSize });
        from += p.bandBytes;
      }
      const data = new Uint8Array(datas.reduce((sum, d) => sum + d.length, 0));
      datas.reduce((to, d) => {
        data.set(d, to);
        return to + d.length;
      }, 0);
      return { ok: true, results, data };
    },
  };
}

// Wasm memory never shrinks. A load that needs at most a quarter of what the instance holds,
// less this much, goes into a fresh instance, which takes the old one's place when the load
// succeeds; the memory a fresh instance starts with never counts as too much.
const FRESH_SLACK = 64 << 20;

// Compiles and instantiates the module from its bytes, runs its start-up once, and returns the
// API object.
export async function createCore(wasmBytes) {
  const made = await WebAssembly.instantiate(wasmBytes, {});
  const { module } = made;
  // The instance every call goes to, with its exports and memory; replaced only by a load that
  // succeeded in a fresh one.
  let current = openInstance(made.instance);
  let { x, memory, text: readText, record } = current;
  const use = (inst) => {
    current = inst;
    ({ x, memory, text: readText, record } = inst);
  };
  // A fresh instance when one of about need bytes would hold far less than the current one.
  // Not while an export is under way: its sheets are in the current instance.
  async function freshFor(need) {
    if (exportCount > 0 || !(memory.buffer.byteLength > 4 * need + FRESH_SLACK)) return null;
    const m = await WebAssembly.instantiate(module, {});
    return openInstance(m.instance ?? m);
  }
  // The fresh instance made ready for the next load (readyFor), or null.
  let spare = null;
  // Runs a load that makes no await in the spare instance when there is one: it takes the
  // current one's place when the load succeeds, and is dropped when it fails.
  function loadInSpare(load) {
    const inst = spare;
    spare = null;
    if (!inst) return load();
    const before = current;
    use(inst);
    const result = load();
    if (!result.ok) use(before);
    return result;
  }

  const u8 = (ptr, len) => new Uint8Array(memory.buffer, ptr, len);

  // The block the next PNG load decodes into (mv_load_room): made before the file is copied in,
  // so that the image lies below the file and the file's room is freed at the top, where the
  // export's growing output takes it again. While the file is read it is touched a slice per task
  // (a write per 4 KiB page): a page's first touch of fresh memory costs about as much as the
  // decode itself, and reading mostly waits. Any load ends the touching (roomToken) before it
  // calls the module, which from then on owns the block.
  let roomToken = 0;
  const ROOM_SLICE = 4 << 20;
  function takeRoom(inst, width, height, fileSize, maxSide, idle) {
    const token = ++roomToken;
    const bytes = (4 * width + 1) * height;
    // Deflate makes at most 1032 bytes of one: a claim beyond that is a broken file, which must
    // not grow memory before its decode fails.
    if (bytes > fileSize * 1032) return null;
    const block = inst.x.mv_load_room(width, height, maxSide);
    if (block === 0) return null;
    (async () => {
      for (let done = 0; token === roomToken && done < bytes; await idle()) {
        const end = Math.min(bytes, done + ROOM_SLICE);
        const m = new Uint8Array(inst.memory.buffer);
        for (let i = block + done; i < block + end; i += 4096) m[i] = 0;
        done = end;
      }
    })();
    return {
      // Frees the block unless a later load has taken its place or the decode has taken it.
      drop() {
        if (token !== roomToken) return;
        roomToken++;
        inst.x.mv_load_room(0, 0, 1);
      },
    };
  }

  // Writes a string into the scratch buffer; returns [ptr, byteLength].
  function putString(s) {
    const bytes = encoder.encode(String(s));
    const ptr = x.mv_scratch(bytes.length);
    if (ptr === 0) throw new RangeError('out of memory');
    u8(ptr, bytes.length).set(bytes);
    return [ptr, bytes.length];
  }

  // A record: parts, each a 4-byte little-endian byte count and that many UTF-8 bytes.
  function putRecord(fields) {
    const parts = [];
    for (const [id, value] of fields) parts.push(encoder.encode(id), encoder.encode(String(value)));
    const total = parts.reduce((sum, p) => sum + 4 + p.length, 0);
    const ptr = x.mv_scratch(total);
    if (ptr === 0) throw new RangeError('out of memory');
    const view = new DataView(memory.buffer, ptr, total);
    let at = 0;
    for (const p of parts) {
      view.setUint32(at, p.length, true);
      u8(ptr + at + 4, p.length).set(p);
      at += 4 + p.length;
    }
    return [ptr, total];
  }
  // The text slot's record as the places of its parts: [{ at, length }].
  function recordParts() {
    const ptr = x.mv_text_ptr();
    const bytes = u8(ptr, x.mv_text_len());
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const parts = [];
    for (let at = 0; at < bytes.length;) {
      const length = view.getUint32(at, true);
      parts.push({ at: ptr + at + 4, length });
      at += 4 + length;
    }
    return parts;
  }
  const partText = (p) => decoder.decode(u8(p.at, p.length));
  function readRecord() {
    return recordParts().map(partText);
  }
  // The settings table, read once: [{ id, label, kind ('number', 'switch' or 'choice'), minimum,
  // start, record ('grid', 'pack' or 'plan'), key, guessedIn (the modes, 'size', 'count', 'size count' or ''), choices:
  // [{ key, label }] }], grid record, pack record, then the format.
  function readTable() {
    x.mv_settings();
    const parts = readRecord();
    const rows = [];
    for (let at = 0; at < parts.length;) {
      const [id, label, kind, minimum, start, record, key, guessedIn, count] = parts.slice(at, at + 9);
      at += 9;
      const choices = [];
      for (let k = 0; k < Number(count); k++, at += 2) choices.push({ key: parts[at], label: parts[at + 1] });
      rows.push({ id, label, kind, minimum: Number(minimum), start, record, key, guessedIn, choices });
    }
    return rows;
  }
  const table = readTable();
  // A row's value as the record carries it: a number or choice as its text, a switch's boolean as
  // "on" or "off"; a value left out is the row's start.
  const valueText = (row, v) => {
    if (v === undefined) return row.start;
    return row.kind === 'switch' ? (v ? 'on' : 'off') : v;
  };
  // The record of the table's rows of one record, from values by the rows' keys, after the fields
  // given first.
  const recordOf = (record, values, first = []) =>
    putRecord([
      ...first,
      ...table.filter((r) => r.record === record).map((r) => [r.id, valueText(r, values[r.key])]),
    ]);

  // Calls fn with a string argument and returns the text slot.
  function textCall(fn, s, ...rest) {
    const [ptr, len] = putString(s);
    fn(ptr, len, ...rest);
    return readText();
  }

  // Copies bytes into a module block for the length of fn; null when memory runs out.
  function withBytes(bytes, fn) {
    const ptr = x.mv_alloc(bytes.length);
    if (ptr === 0) return { ok: false, error: `out of memory (${bytes.length} bytes)` };
    try {
      u8(ptr, bytes.length).set(bytes);
      return fn(ptr);
    } finally {
      x.mv_free(ptr);
    }
  }

  const loaded = (ok) =>
    ok
      ? { ok: true, width: x.mv_image_width(), height: x.mv_image_height() }
      : { ok: false, error: readText() };

  // { width, height, frameCount, sharedCount, oversized, spriteArea }, or null. oversized: 1 for
  // the tight layout's sheet of one sprite larger than the max sheet size, else 0; spriteArea: the
  // pixels of the frames that take a slot.
  const sheetInfo = (ptr) => record('sheet', ptr);

  let exportCount = 0;
  // Bumped by each export plan and by exportEnd, which free the plan before.
  let planCount = 0;

  // The text steps of a sheet whose PNG is under way or made: each yields, the last returns
  // { ok: true, text } or { ok: false, error }.
  function* textSteps(i) {
    let text = '';
    try {
      for (;;) {
        const state = x.mv_export_step();
        if (state < 0) return { ok: false, error: readText() };
        // Joined as it comes, without flattening: copying the whole text is left to its reader.
        if (state > 0) text += readText();
        if (state === 2) return { ok: true, text };
        yield;
      }
    } catch (e) {
      if (!(e instanceof RangeError)) throw e;
      // A JS string has a length limit (about 2^29 characters in V8) below what a huge sheet
      // can need; say so instead of throwing.
      return {
        ok: false,
        error: `the PNG of sheet ${i + 1} is too large to hand over as text (${e.message})`,
      };
    }
  }

  const core = {
    // The compiled module, to make other instances of it (the encode workers).
    module,

    // ---- fields and names
    // The page's field rule: a number field's text as an integer, at least minimum.
    readNumberField(text, minimum = 0) {
      const [ptr, len] = putString(text ?? '');
      return x.mv_read_number_field(ptr, len, minimum);
    },
    baseName(fileName) {
      return textCall(x.mv_base_name, fileName);
    },
    // The settings table (see readTable), a copy for the caller.
    settings() {
      return table.map((r) => ({ ...r, choices: r.choices.map((c) => ({ ...c })) }));
    },

    // ---- image: all or nothing
    // maxSide: the longest side taken, refused from the header before any pixel is decoded.
    loadPng(bytes, { maxSide = 2 ** 20 } = {}) {
      if (bytes instanceof ArrayBuffer) bytes = new Uint8Array(bytes);
      roomToken++;
      return loadInSpare(() => {
        x.mv_load_room(0, 0, 1); // a block made for another load is not this image's
        x.mv_make_room_for_load();
        return withBytes(bytes, (ptr) => loaded(x.mv_load_png(ptr, bytes.length, maxSide)));
      });
    },
    // The same from a PNG of size bytes handed over in chunks (an async iterable of Uint8Array),
    // each copied into the module as it comes, so that no one step copies the whole file. A
    // source that throws, or ends before or runs past size bytes, is an error like any other.
    // With room = { width, height, idle } (the size the file's header claims, and a function
    // whose promise resolves in a fresh task), the image's block is made first and touched while
    // the file is read (see takeRoom). The caller asks for it only for an image it would take.
    async loadPngChunks(size, chunks, { maxSide = 2 ** 20, room: roomFor = null } = {}) {
      roomToken++;
      // An instance holding far more than this load needs is replaced by a fresh one, which
      // takes the file and becomes the current instance when the image is in it.
      const need = size + (roomFor ? 8 * roomFor.width * roomFor.height : 0);
      const fresh = spare ?? (await freshFor(need));
      spare = null;
      const inst = fresh ?? current;
      const { x: ix } = inst;
      ix.mv_make_room_for_load();
      // A block made for another load is freed here or by takeRoom: it is not this image's.
      if (!roomFor) ix.mv_load_room(0, 0, 1);
      const room = roomFor
        ? takeRoom(inst, roomFor.width, roomFor.height, size, maxSide, roomFor.idle)
        : null;
      const ptr = ix.mv_alloc(size);
      if (ptr === 0) {
        if (room) room.drop();
        return { ok: false, error: `out of memory (${size} bytes)` };
      }
      try {
        let at = 0;
        for await (const chunk of chunks) {
          if (chunk.length > size - at) return { ok: false, error: `the file is longer than ${size} bytes` };
          new Uint8Array(inst.memory.buffer, ptr + at, chunk.length).set(chunk);
          at += chunk.length;
        }
        if (at < size) return { ok: false, error: `the file ended after ${at} of its ${size} bytes` };
        // A load into the current instance that another load replaced meanwhile is overtaken.
        if (!fresh && inst !== current) return { ok: false, error: 'a later load took its place' };
        roomToken++;
        const before = current;
        use(inst);
        const result = loaded(ix.mv_load_png(ptr, size, maxSide));
        if (!result.ok) use(before);
        return result;
      } catch (e) {
        return { ok: false, error: String(e && e.message ? e.message : e) };
      } finally {
        if (room) room.drop();
        ix.mv_free(ptr);
      }
    },
    loadRgba(rgba, width, height) {
      const need = width * height * 4;
      if (!(Number.isInteger(width) && Number.isInteger(height)) || rgba.length !== need) {
        return { ok: false, error: `expected ${width} × ${height} × 4 bytes of RGBA, got ${rgba.length}` };
      }
      roomToken++;
      return loadInSpare(() => {
        x.mv_make_room_for_load();
        return withBytes(rgba, (ptr) => loaded(x.mv_load_rgba(ptr, width, height)));
      });
    },
    // Readies the next loadPng or loadRgba, of about need bytes: when the instance holds far
    // more memory than that, the load goes into a fresh one (loadPngChunks sees to it itself).
    async readyFor(need) {
      spare = await freshFor(need);
    },
    hasImage() {
      return x.mv_image_width() > 0;
    },
    imageSize() {
      return { width: x.mv_image_width(), height: x.mv_image_height() };
    },
    // VIEW: valid until the next call into core.
    imagePixels() {
      const w = x.mv_image_width();
      const h = x.mv_image_height();
      if (w === 0) return new Uint8ClampedArray(0);
      return new Uint8ClampedArray(memory.buffer, x.mv_image_pixels(), w * h * 4);
    },

    // ---- grid and selection
    // grid: the grid record's values by the table's keys ({ mode: 'size' | 'count', cellW, cellH,
    // cols, rows, offsetX, offsetY, spacingX, spacingY, skipEmpty }), the number fields as their
    // texts (numbers are taken as their decimal text); skipEmpty, when given, its box.
    recompute(grid, skipEmpty = grid.skipEmpty) {
      const ok = x.mv_recompute(...recordOf('grid', { ...grid, skipEmpty }));
      return ok ? { ok: true } : { ok: false, error: readText() };
    },
    // A plain copy of the current grid, or null.
    grid() {
      const g = record('grid', x.mv_grid());
      // Mode Auto: the found cells, in slot order.
      if (g && g.found === 1) {
        const c = this.cellRects(0, g.count) ?? new Float64Array(0);
        g.cells = [];
        for (let k = 0; k < c.length; k += 7) {
          const [index, row, col, cx, cy, w, h] = c.subarray(k, k + 7);
          g.cells.push({ index, row, col, x: cx, y: cy, w, h });
        }
      }
      return g;
    },
    // The grid the loaded image was drawn on, for grid.mode: { ok, grid } with grid the given
    // fields as numbers, the mode's own (cellW, cellH in 'size'; cols, rows in 'count') and the
    // offset and spacing guessed from the image; or { ok: false, error } when no regular grid
    // explains it. Changes nothing.
    guessGrid(grid) {
      const ptr = x.mv_guess_grid(...recordOf('grid', { ...grid, skipEmpty: false }));
      if (ptr === 0) return { ok: false, error: readText() };
      return { ok: true, grid: { mode: grid.mode, ...record('guess', ptr) } };
    },
    // VIEW of one flag byte per slot (1 = selected, 2 = empty): valid until the next call.
    cellFlags() {
      const ptr = x.mv_grid();
      if (ptr === 0) return new Uint8Array(0);
      const { count } = record('grid', ptr);
      return u8(x.mv_cell_flags(), count);
    },
    selectAll() {
      x.mv_select_all();
    },
    selectNone() {
      x.mv_select_none();
    },
    invertSelection() {
      x.mv_invert_selection();
    },
    // Selects the cell with this index (select true) or leaves it out; no cell, no change.
    setCell(index, select) {
      x.mv_set_cell(index, select ? 1 : 0);
    },
    // Where the current grid puts the cell at slot k (slots in cellFlags() order), cut to the
    // image: { index, row, col, x, y, w, h }, or null for no such slot.
    cellRect(slot) {
      return record('cell', x.mv_cell_rect(slot));
    },
    // The cells of slots first .. first + count - 1 in one call, as a copy of 7 numbers each,
    // the fields of cellRect's record in order (index, row, col, x, y, w, h); empty for count 0,
    // null unless those slots exist and memory holds them.
    cellRects(first, count) {
      if (count === 0) return new Float64Array(0);
      const ptr = x.mv_cell_rects(first, count);
      return ptr === 0 ? null : new Float64Array(memory.buffer, ptr, count * 7).slice();
    },
    // The slot of the current grid's cell with this index, or -1 when no cell bears it.
    slotOfIndex(index) {
      return x.mv_slot_of_index(index);
    },
    // The index of the cell holding the image point (ix, iy), fractional allowed; -1 on a gap,
    // the offset margin, outside the image or, in a found grid, outside every box (of
    // overlapping boxes, the smallest holding the point).
    cellAt(ix, iy) {
      return x.mv_cell_at(ix, iy);
    },
    // Whether the cell with this index is selected (false when no cell bears it), read from
    // cellFlags(): the module has no call of its own for it.
    isSelected(index) {
      const slot = x.mv_slot_of_index(index);
      return slot >= 0 && (this.cellFlags()[slot] & 1) !== 0;
    },
    // Sets the whole selection from one byte per slot (nonzero: selected), in cellFlags() order:
    // { ok: true }, or { ok: false, error } (the selection unchanged) unless the count is the
    // grid's.
    setSelection(selected) {
      const set = (ptr) =>
        x.mv_set_selection(ptr, selected.length) ? { ok: true } : { ok: false, error: readText() };
      return selected.length === 0 ? set(0) : withBytes(selected, set);
    },
    selectedCount() {
      return x.mv_selected_count();
    },

    // ---- preview sheets: laid out in the module (sizes and frames, no pixels) until the next
    // buildSheets or load; their pixels are painted a window at a time from the source.
    // pack: the pack record's values by the table's keys, { outCols, padding, margin, maxPerSheet,
    // extrude } as texts or numbers, { trim, pot, mergeDuplicates } booleans; a value left out is
    // the control's start value.
    buildSheets(pack) {
      const n = x.mv_build_sheets(...recordOf('pack', pack));
      if (n < 0) return { ok: false, error: readText() };
      const sheets = [];
      for (let i = 0; i < n; i++) sheets.push(sheetInfo(x.mv_preview_sheet(i)));
      return { ok: true, sheets };
    },
    // The window (x, y, w, h) of preview sheet i, in sheet pixels: { ok, pixels } with pixels a
    // VIEW valid until the next call, or { ok: false, error }.
    previewWindow(i, wx, wy, w, h) {
      const ptr = x.mv_preview_window(i, wx, wy, w, h);
      if (ptr === 0) return { ok: false, error: readText() };
      return { ok: true, pixels: new Uint8ClampedArray(memory.buffer, ptr, w * h * 4) };
    },
    // VIEW of the whole of preview sheet i: valid until the next call.
    sheetPixels(i) {
      const info = Number.isInteger(i) && i >= 0 ? sheetInfo(x.mv_preview_sheet(i)) : null;
      if (!info) throw new RangeError(`no preview sheet ${i}`);
      const r = this.previewWindow(i, 0, 0, info.width, info.height);
      if (!r.ok) throw new RangeError(r.error);
      return r.pixels;
    },

    // ---- export: its own sheets, kept in the module after exportEnd and reused by the next
    // export while neither the image, the grid, the selection nor the settings have changed
    exportPack(pack) {
      const n = x.mv_export_pack(...recordOf('pack', pack));
      if (n < 0) {
        exportCount = 0;
        return { ok: false, error: readText() };
      }
      exportCount = n;
      let spriteCount = 0;
      for (let i = 0; i < n; i++) spriteCount += sheetInfo(x.mv_export_sheet(i)).frameCount;
      return { ok: true, sheetCount: n, spriteCount };
    },
    // The export plan for the packed set and the chosen path: { ok, basePath, pngPaths (one per
    // sheet), documents: [{ path, text }] (those the format writes, in writing order; each text
    // made when first read, which must be before exportEnd or the next plan) }, from one call.
    // pathStyle: 'windows' ("/" and "\" separate folders) or 'posix' ("/" alone); format: a key
    // such as 'mirvane' or 'json-hash'.
    exportPlan(chosenPath, pathStyle, format) {
      if (pathStyle !== 'windows' && pathStyle !== 'posix')
        throw new TypeError(`unknown path style ${pathStyle}`);
      const plan = ++planCount;
      const n = x.mv_export_plan(
        ...recordOf('plan', { format }, [
          ['chosen-path', chosenPath],
          ['path-style', pathStyle],
        ]),
      );
      if (n < 0) return { ok: false, error: readText() };
      const partText = (k) => {
        if (!x.mv_export_plan_part(k)) throw new Error(`the export plan has no part ${k}`);
        return readText();
      };
      // The plan stays in the module until exportEnd or the next plan: a document's text, a few
      // MiB for a large export, is made when it is read, in whatever task its reader chooses.
      const documentOf = (path, part) => {
        let text = null;
        return {
          path,
          get text() {
            if (text === null) {
              if (plan !== planCount) throw new Error('the export plan has ended');
              text = partText(part);
            }
            return text;
          },
        };
      };
      const documents = [];
      for (let k = 0, at = 1 + exportCount; k < n; k++, at += 2)
        documents.push(documentOf(partText(at), at + 1));
      const pngPaths = [];
      for (let k = 1; k <= exportCount; k++) pngPaths.push(partText(k));
      return { ok: true, basePath: partText(0), pngPaths, documents };
    },
    // Encodes export sheet i as PNG and hands it over as base64, a step at a time: a generator
    // that yields between steps, each short enough to run between two events, and returns
    // { ok: true, text } or { ok: false, error }. Only one sheet is encoded at a time; a new one
    // or exportEnd abandons it.
    *exportSheetSteps(i) {
      if (!(i >= 0 && i < exportCount)) return { ok: false, error: `no export sheet ${i}` };
      if (!x.mv_export_begin(i)) return { ok: false, error: readText() };
      return yield* textSteps(i);
    },
    // The same file with its pieces compressed elsewhere. workers: size
    // (how many take work at once); compress(pieces, band) is handed a run of consecutive
    // pieces ({ width, y0, rows, way, last, bandY0, bandRows, bandBytes }, as the module names
    // them) and their bands (an ArrayBuffer holding each piece's bandBytes, one piece after the
    // other) and promises
    // { ok, results: [{ size, rawSize, adler, crc, lzSize, runsSize }] (as mv_piece_compress
    // gives them), data (the pieces' bytes one after the other) }, or { ok: false, error },
    // either handing the buffer back as spare. Yields, between steps, either nothing or a
    // promise of a round's results, to be awaited and handed back through next(results); a
    // run's bands are made in a step of their own.
    *exportSheetPieces(i, workers) {
      if (!(i >= 0 && i < exportCount)) return { ok: false, error: `no export sheet ${i}` };
      if (!x.mv_export_pieces_begin(i, PIECES_PER_ROUND)) return { ok: false, error: readText() };
      // Buffers handed back, reused: a fresh one costs more than the copy into it.
      const spare = [];
      const keep = (r) => {
        if (r.spare instanceof ArrayBuffer && spare.length < 2 * PIECES_PER_ROUND) spare.push(r.spare);
      };
      for (;;) {
        const n = x.mv_export_pieces_next();
        if (n < 0) return { ok: false, error: readText() };
        // The round in runs of consecutive pieces, a few per worker: one message each way per
        // run, and a worker that finishes early takes the next.
        const runs = Math.min(n, Math.max(1, 2 * (workers.size || 1)));
        const round = [];
        for (let r = 0; r < runs; r++) {
          const first = Math.floor((r * n) / runs);
          const end = Math.floor(((r + 1) * n) / runs);
          const pieces = [];
          let length = 0;
          for (let k = first; k < end; k++) {
            const p = record('piece', x.mv_export_piece(k));
            pieces.push({ ...p, last: p.last === 1 });
            length += p.bandBytes;
          }
          const at = spare.findIndex((b) => b.byteLength >= length);
          const band = at >= 0 ? spare.splice(at, 1)[0] : new ArrayBuffer(length);
          let to = 0;
          for (let k = first; k < end; k++) {
            const { bandBytes } = pieces[k - first];
            const ptr = x.mv_export_piece_band(k);
            if (ptr === 0) return { ok: false, error: readText() };
            new Uint8Array(band, to, bandBytes).set(u8(ptr, bandBytes));
            to += bandBytes;
          }
          round.push(workers.compress(pieces, band));
          yield;
        }
        const answers = yield Promise.all(round);
        let k = 0;
        for (const a of answers) {
          keep(a);
          if (!a.ok) return { ok: false, error: a.error };
          let from = 0;
          for (const r of a.results) {
            if (r.size > 0) {
              const room = x.mv_export_piece_room(k, r.size);
              if (room === 0) return { ok: false, error: readText() };
              u8(room, r.size).set(a.data.subarray(from, from + r.size));
              from += r.size;
            }
            if (!x.mv_export_piece_done(k, r.size, r.rawSize, r.adler, r.crc, r.lzSize, r.runsSize)) {
              return { ok: false, error: readText() };
            }
            k++;
          }
          // A round's bytes are taken a run at a time, with the page's other work between.
          yield;
        }
        const joined = x.mv_export_pieces_join();
        if (joined < 0) return { ok: false, error: readText() };
        if (joined === 1) break;
        yield;
      }
      // The text as the page's own encode hands it out: receiving it from a worker costs the
      // page's thread more (measured in Chromium) than making it here.
      return yield* textSteps(i);
    },
    // The same, in one go.
    exportSheetBase64(i) {
      const steps = this.exportSheetSteps(i);
      for (;;) {
        const r = steps.next();
        if (r.done) return r.value;
      }
    },
    exportEnd() {
      x.mv_export_end();
      exportCount = 0;
      planCount++;
    },
  };
  internals.set(core, {
    get exports() {
      return x;
    },
    putRecord,
    alloc: (size) => x.mv_alloc(size),
    free: (ptr) => x.mv_free(ptr),
    memoryBytes: () => memory.buffer.byteLength,
  });
  return core;
}
