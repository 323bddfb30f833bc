// The window test's host: the program's own start routine and page serving, plus the one input
// the test cannot make from outside the process. Neither Xvfb nor xdotool can produce touchpad
// gestures, so when the test page sets its title to "pinch", a two-finger pinch that spreads to
// 1.5 times its starting size is delivered to the web view at (300, 300) as GDK delivers one.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "start.h"

namespace {

WebKitWebView* findView() {
  WebKitWebView* view = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l && !view; l = l->next) {
    if (!GTK_IS_BIN(l->data)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (child && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return view;
}

void sendPinch(GtkWidget* view, GdkTouchpadGesturePhase phase, double scale) {
  GdkEvent* event = gdk_event_new(GDK_TOUCHPAD_PINCH);
  GdkWindow* window = gtk_widget_get_window(view);
  event->touchpad_pinch.window = GDK_WINDOW(g_object_ref(window));
  event->touchpad_pinch.phase = static_cast<gint8>(phase);
  event->touchpad_pinch.n_fingers = 2;
  event->touchpad_pinch.time = static_cast<guint32>(g_get_monotonic_time() / 1000);
  event->touchpad_pinch.x = 300;
  event->touchpad_pinch.y = 300;
  gint ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  event->touchpad_pinch.x_root = ox + 300;
  event->touchpad_pinch.y_root = oy + 300;
  event->touchpad_pinch.scale = scale;
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  gdk_event_set_device(event, pointer);
  gdk_event_set_source_device(event, pointer);
  gdk_event_put(event);  // through GDK's queue, as the windowing system's events come
  gdk_event_free(event);
}

gboolean watchForPinch(gpointer) {
  WebKitWebView* view = findView();
  const char* title = view ? webkit_web_view_get_title(view) : nullptr;
  if (!title || std::strcmp(title, "pinch") != 0) return G_SOURCE_CONTINUE;
  GtkWidget* widget = GTK_WIDGET(view);
  sendPinch(widget, GDK_TOUCHPAD_GESTURE_PHASE_BEGIN, 1.0);
  for (double scale : {1.1, 1.25, 1.5}) sendPinch(widget, GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, scale);
  sendPinch(widget, GDK_TOUCHPAD_GESTURE_PHASE_END, 1.5);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  g_timeout_add(50, watchForPinch, nullptr);
  mirvane::host::start(mirvane::host::pageAssets());
}
