"""Opens a page in WebKitGTK (the host's web engine, JavaScriptCore) and prints the text that
the page puts in its title after "DONE ". Used by webkit.test.mjs under Xvfb.

usage: run.py <index.html>
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402


def main():
    page = sys.argv[1]
    window = Gtk.Window()
    view = WebKit2.WebView()
    window.add(view)
    window.show_all()
    settings = view.get_settings()
    settings.set_allow_file_access_from_file_urls(True)
    result = {"code": 1}

    def on_title(*_):
        title = view.get_title() or ""
        if title.startswith("DONE "):
            print(title[5:])
            result["code"] = 0
            Gtk.main_quit()

    def on_timeout():
        print("the page did not finish; title: %r" % view.get_title(), file=sys.stderr)
        Gtk.main_quit()
        return False

    view.connect("notify::title", on_title)
    GLib.timeout_add_seconds(120, on_timeout)
    view.load_uri("file://" + page)
    Gtk.main()
    return result["code"]


if __name__ == "__main__":
    sys.exit(main())
