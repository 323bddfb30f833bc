// View layer: the sidebar. Its settings controls are found by the ids of the settings table's
// rows and read by their kinds: a number field's text, a check box as on or off, a choice as
// its key, from a <select> or from a segmented control (segments carrying their key in their one
// data attribute, named for the row's key: data-mode, data-layout; the chosen one marked active,
// groups shown for it by data-for and data-group, which names the keys it is shown for).

// The edit event of each kind of control.
const EDIT_EVENT = { number: 'input', switch: 'change', choice: 'change' };

export function createSidebar(doc) {
  const id = (name) => doc.getElementById(name);
  let rows = [];
  const controls = new Map();
  const segmentsOf = (control) => [...control.querySelectorAll('.segment')];
  const keyOf = (segment) => Object.values(segment.dataset)[0];
  const segmented = (control) => control.tagName !== 'SELECT';

  // A segmented control chooses on a click, at once, whether or not the settings are known yet.
  for (const control of doc.querySelectorAll('.segmented[id]')) {
    for (const seg of segmentsOf(control)) {
      seg.addEventListener('click', () => {
        for (const s of segmentsOf(control)) s.classList.toggle('active', s === seg);
        for (const g of doc.querySelectorAll(`[data-for="${control.id}"]`)) {
          g.hidden = !g.dataset.group.split(' ').includes(keyOf(seg));
        }
      });
    }
  }

  function read(row) {
    const control = controls.get(row.id);
    if (row.kind === 'switch') return control.checked;
    if (row.kind === 'choice' && segmented(control)) {
      const active = segmentsOf(control).find((s) => s.classList.contains('active'));
      return active ? keyOf(active) : row.start;
    }
    return control.value;
  }

  return {
    detect: id('grid-detect'),
    selectionButtons: {
      selectAll: id('sel-all'),
      selectNone: id('sel-none'),
      invertSelection: id('sel-invert'),
    },

    // The settings table's rows (core.settings()); each row's control is looked up once.
    useTable(table) {
      rows = table;
      for (const row of rows) controls.set(row.id, id(row.id));
    },
    // The values of one record's rows, by their keys, as the controls hold them now.
    values(record) {
      const values = {};
      for (const row of rows) if (row.record === record) values[row.key] = read(row);
      return values;
    },
    // The texts of one record's number fields, by their keys.
    numbers(record) {
      const values = {};
      for (const row of rows) if (row.record === record && row.kind === 'number') values[row.key] = read(row);
      return values;
    },
    // Writes texts into one record's number fields, by their keys, as if typed.
    setNumbers(record, values) {
      for (const row of rows) {
        if (row.record === record && row.kind === 'number' && row.key in values)
          controls.get(row.id).value = values[row.key];
      }
    },
    // The grid's number fields as they would read with a guessed grid filled in: the fields that
    // a guess in its mode fills, the others as they stand.
    guessedNumbers(grid) {
      const values = this.numbers('grid');
      for (const row of rows) {
        if (row.record === 'grid' && row.kind === 'number' && row.guessedIn.split(' ').includes(grid.mode))
          values[row.key] = String(grid[row.key]);
      }
      return values;
    },
    // Calls handler on each edit of row's control: a keystroke or step of a number field, a
    // toggle, a choice.
    listen(row, handler) {
      const control = controls.get(row.id);
      if (row.kind === 'choice' && segmented(control)) {
        for (const seg of segmentsOf(control)) seg.addEventListener('click', handler);
      } else {
        control.addEventListener(EDIT_EVENT[row.kind], handler);
      }
    },
    imageLoaded() {
      this.detect.disabled = false;
    },
  };
}
