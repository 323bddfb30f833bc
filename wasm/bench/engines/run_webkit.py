"""Opens a page in WebKitGTK served from the custom scheme `mirvane://app/`, registered as the
window registers it (secure, CORS-enabled, ephemeral data), and once its title is "DONE" prints
the text the page left in window.__result.

usage: run_webkit.py <folder> <query>
"""

import mimetypes
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gio, GLib, Gtk, WebKit2  # noqa: E402


def main():
    folder, query = sys.argv[1], sys.argv[2]

    def on_request(request):
        name = request.get_path().lstrip("/") or "index.html"
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            path = os.path.join(folder, "index.html")
        data = open(path, "rb").read()
        stream = Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(data))
        media = mimetypes.guess_type(path)[0] or "text/html"
        if path.endswith(".js"):
            media = "text/javascript"
        request.finish(stream, len(data), media)

    data = WebKit2.WebsiteDataManager.new_ephemeral()
    context = WebKit2.WebContext.new_with_website_data_manager(data)
    context.register_uri_scheme("mirvane", on_request)
    security = context.get_security_manager()
    security.register_uri_scheme_as_secure("mirvane")
    security.register_uri_scheme_as_cors_enabled("mirvane")
    window = Gtk.Window()
    view = WebKit2.WebView.new_with_context(context)
    window.add(view)
    window.show_all()
    result = {"code": 1}

    def on_result(source, res):
        value = view.evaluate_javascript_finish(res)
        print(value.to_string())
        result["code"] = 0
        Gtk.main_quit()

    def on_title(*_):
        if (view.get_title() or "") == "DONE":
            view.evaluate_javascript("window.__result", -1, None, None, None, on_result)

    def on_timeout():
        print("the page did not finish; title: %r" % view.get_title(), file=sys.stderr)
        Gtk.main_quit()
        return False

    view.connect("notify::title", on_title)
    GLib.timeout_add_seconds(1800, on_timeout)
    view.load_uri("mirvane://app/index.html?" + query)
    Gtk.main()
    return result["code"]


if __name__ == "__main__":
    sys.exit(main())
