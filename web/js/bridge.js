// Base layer: the page's client of the native host's bridge (window.mirvaneHost), taken at start.

export function takeBridge(win) {
  const host = win.mirvaneHost;
  const invoke =
    host && host.core && typeof host.core.invoke === 'function' ? host.core.invoke.bind(host.core) : null;
  const save =
    host && host.dialog && typeof host.dialog.save === 'function' ? host.dialog.save.bind(host.dialog) : null;
  const confirmWrites =
    host && host.dialog && typeof host.dialog.confirmWrites === 'function'
      ? host.dialog.confirmWrites.bind(host.dialog)
      : null;
  return { invoke, save, confirmWrites };
}

// Which characters separate folders in the paths the host's dialogs return: "/" and "\" on
// Windows, "/" alone elsewhere (where "\" is an ordinary character of a file name).
export function platformPathStyle(nav) {
  return /^win/i.test(String(nav && nav.platform)) ? 'windows' : 'posix';
}
