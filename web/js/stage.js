// View layer: the top bar's buttons and the stage around the two views: the tabs, the panes,
// the status line and the empty state shown before the first image.

export function createStage(doc) {
  const id = (name) => doc.getElementById(name);
  const tabs = [...id('stage-tabs').querySelectorAll('.tab[data-view]')];
  const panes = [...doc.querySelectorAll('.canvas-wrap[data-view]')];
  const info = id('stage-info');
  const emptyState = id('empty-state');
  const exportButton = id('export-btn');
  return {
    openButtons: [id('open-btn'), id('open-btn-2')],
    fileInput: id('file-input'),
    exportButton,
    tabs,
    // The tab and pane of view alone are shown as active.
    showView(view) {
      for (const tab of tabs) tab.classList.toggle('active', tab.dataset.view === view);
      for (const pane of panes) pane.hidden = pane.dataset.view !== view;
    },
    setStatus(text) {
      info.textContent = text;
    },
    imageLoaded() {
      emptyState.hidden = true;
      exportButton.disabled = false;
    },
  };
}
