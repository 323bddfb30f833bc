// The GTK 3 + WebKitGTK 4.1 shell: the main window, its web view, the page served from the asset
// table, the native bridge and the save dialog. The only file of the host that knows the toolkit.

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_config.h"
#include "assets.h"
#include "bridge.h"
#include "mirvane/io/file_write.h"
#include "shell.h"
#include "start.h"
#include "webview_rules.h"
#include "write_check.h"

namespace mirvane::host {
namespace {

// A posted piece's way back to the page: the per-message reply WebKit hands the handler.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// The toolkit's duties for the shell, and what the window's handlers share.
struct GtkShell final : Toolkit {
  const AssetTable* assets = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool pageLoaded = false;
  PieceId nextPiece = 0;
  std::map<PieceId, PendingReply> pending;  // pieces not answered yet
  Shell shell{*this};

  void reply(PieceId piece, std::optional<uint64_t>, const CommandReply& r) override;
  void acknowledge(PieceId piece) override;
  void showSaveDialog(const SaveDialogRequest& request, const std::optional<std::string>& again,
                      std::function<void(SaveDialogOutcome)> done) override;
  void ask(const Question& question, std::function<void(bool)> done) override;
  bool fileExists(const std::string& path) override {
    return g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
  }
  void openInSystem(const std::string& uri) override {
    gtk_show_uri_on_window(GTK_WINDOW(window), uri.c_str(), GDK_CURRENT_TIME, nullptr);
  }
};

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "Mirvane could not start: %s\n", message.c_str());
  std::fflush(stderr);
  ::_exit(kFatalExitStatus);
}

std::string cstr(const char* s) {
  return s ? s : "";
}

// --- Page requests -------------------------------------------------------------------------------

void onAppRequest(WebKitURISchemeRequest* request, gpointer data) {
  const auto* shell = static_cast<const GtkShell*>(data);
  const std::string uri = cstr(webkit_uri_scheme_request_get_uri(request));
  if (!isAppUri(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not an app address");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  AssetResponse response = serveAsset(*shell->assets, appUriPath(uri));
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(reply, 200, "OK");
  const std::string mediaType(response.mediaType);
  webkit_uri_scheme_response_set_content_type(reply, mediaType.c_str());
  // Scripts read the headers too (fetch); the media type is the only header sent.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mediaType.c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- Replies -------------------------------------------------------------------------------------

// Takes the piece's reply out of `pending` and returns `value` with it.
void settle(GtkShell* gtk, PieceId piece, JSCValue* (*make)(JSCContext*, const std::string&),
            const std::string& text) {
  auto it = gtk->pending.find(piece);
  if (it == gtk->pending.end()) return;
  const PendingReply p = it->second;
  gtk->pending.erase(it);
  JSCValue* value = make(p.context, text);
  webkit_script_message_reply_return_value(p.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(p.reply);
  g_object_unref(p.context);
}

void GtkShell::reply(PieceId piece, std::optional<uint64_t>, const CommandReply& r) {
  settle(
      this, piece,
      [](JSCContext* c, const std::string& t) { return jsc_value_new_string(c, t.c_str()); },
      encodeReply(r));
}

void GtkShell::acknowledge(PieceId piece) {
  settle(this, piece, [](JSCContext* c, const std::string&) { return jsc_value_new_null(c); }, {});
}

// --- Save dialog ---------------------------------------------------------------------------------

// "*.png" matched whatever the letter case, as users name files.
std::string caseInsensitivePattern(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    const char lo = static_cast<char>(g_ascii_tolower(c));
    const char up = static_cast<char>(g_ascii_toupper(c));
    if (lo == up) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lo;
      pattern += up;
      pattern += ']';
    }
  }
  return pattern;
}

struct PendingSave {
  std::function<void(SaveDialogOutcome)> done;
};

void onSaveResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  const std::unique_ptr<PendingSave> pending(static_cast<PendingSave*>(data));
  SaveDialogOutcome outcome;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      outcome = {SaveDialogOutcome::Kind::Chosen, file, {}};
      g_free(file);
    }
  }
  g_object_unref(dialog);
  pending->done(std::move(outcome));
}

// The platform's save dialog, shown without blocking the event loop.
void GtkShell::showSaveDialog(const SaveDialogRequest& request,
                              const std::optional<std::string>& again,
                              std::function<void(SaveDialogOutcome)> done) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      "Save File", GTK_WINDOW(window), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  const std::string& proposed = request.defaultPath;
  if (again) {
    // Where the user left it, with the name as typed.
    gchar* folder = g_path_get_dirname(again->c_str());
    gchar* name = g_filename_display_basename(again->c_str());
    gtk_file_chooser_set_current_folder(chooser, folder);
    gtk_file_chooser_set_current_name(chooser, name);
    g_free(folder);
    g_free(name);
  } else if (!proposed.empty()) {
    if (g_path_is_absolute(proposed.c_str())) {
      gchar* folder = g_path_get_dirname(proposed.c_str());
      gchar* name = g_path_get_basename(proposed.c_str());
      gtk_file_chooser_set_current_folder(chooser, folder);
      gtk_file_chooser_set_current_name(chooser, name);
      g_free(folder);
      g_free(name);
    } else {
      gtk_file_chooser_set_current_name(chooser, proposed.c_str());
    }
  }
  for (const FileFilter& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      gtk_file_filter_add_pattern(filter, caseInsensitivePattern(ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  g_signal_connect(native, "response", G_CALLBACK(onSaveResponse),
                   new PendingSave{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// --- Questions -----------------------------------------------------------------------------------

struct PendingQuestion {
  std::function<void(bool)> done;
};

void onQuestionResponse(GtkDialog* dialog, gint response, gpointer data) {
  const std::unique_ptr<PendingQuestion> pending(static_cast<PendingQuestion*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  pending->done(response == GTK_RESPONSE_ACCEPT);
}

// A modal message over the main window, worded as the GTK save dialog words its own. Only a
// replace question about a name the dialog never saw has Replace as the default; for an export's
// files Cancel is, so that Enter replaces nothing.
void GtkShell::ask(const Question& question, std::function<void(bool)> done) {
  std::string title, primary, secondary;
  GtkMessageType type = GTK_MESSAGE_QUESTION;
  const char* accept = "_Replace";
  bool acceptByDefault = false;
  gchar* shownName = g_filename_display_basename(question.path.c_str());
  gchar* parent = g_path_get_dirname(question.path.c_str());
  gchar* shownFolder = g_filename_display_basename(parent);
  const std::string name = shownName;
  const std::string folder = shownFolder;
  g_free(shownName);
  g_free(parent);
  g_free(shownFolder);
  switch (question.kind) {
    case Question::Kind::ReplaceChosen:
      title = "Replace File";
      primary = "A file named \u201c" + name + "\u201d already exists.  Do you want to replace it?";
      secondary = "The file already exists in \u201c" + folder +
                  "\u201d.  Replacing it will overwrite its contents.";
      acceptByDefault = true;
      break;
    case Question::Kind::NameUnusable:
      type = GTK_MESSAGE_ERROR;
      title = "Cannot Save Here";
      primary = "The name \u201c" + name + "\u201d cannot be used.";
      secondary =
          "Its folder or file name is not in UTF-8, which the export needs. Choose another "
          "folder or name.";
      accept = nullptr;
      break;
    case Question::Kind::ReplaceFiles:
      title = question.words.title;
      primary = question.words.primary;
      secondary = question.words.secondary;
      break;
  }
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_NONE, "%s", primary.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
  if (accept) gtk_dialog_add_button(GTK_DIALOG(dialog), accept, GTK_RESPONSE_ACCEPT);
  if (accept && acceptByDefault) {
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  } else if (accept) {
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(onQuestionResponse),
                   new PendingQuestion{std::move(done)});
  gtk_widget_show(dialog);
}

// --- Open dialog ---------------------------------------------------------------------------------

// The page's file input gets its files through the host's own chooser, so that the host knows
// which files the page may have open (see checkWrites).
struct PendingOpen {
  GtkShell* gtk;
  WebKitFileChooserRequest* request;
};

void onOpenResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingOpen*>(data);
  GSList* files = response == GTK_RESPONSE_ACCEPT
                      ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog))
                      : nullptr;
  if (files) {
    std::vector<const gchar*> paths;
    for (GSList* l = files; l; l = l->next) {
      const auto* path = static_cast<const gchar*>(l->data);
      gchar* name = g_filename_display_basename(path);
      pending->gtk->shell.handFile(HandedFile{path, name, fileIdentity(path)});
      g_free(name);
      paths.push_back(path);
    }
    paths.push_back(nullptr);
    webkit_file_chooser_request_select_files(pending->request, paths.data());
    g_slist_free_full(files, g_free);
  } else {
    webkit_file_chooser_request_cancel(pending->request);
  }
  g_object_unref(pending->request);
  g_object_unref(dialog);
  delete pending;
}

gboolean onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto* gtk = static_cast<GtkShell*>(data);
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      "Open File", GTK_WINDOW(gtk->window), GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_select_multiple(chooser,
                                       webkit_file_chooser_request_get_select_multiple(request));
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
    gtk_file_chooser_add_filter(chooser, filter);  // adds a reference: the request keeps its own
    gtk_file_chooser_set_filter(chooser, filter);
  }
  auto* pending = new PendingOpen{gtk, WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request))};
  g_signal_connect(native, "response", G_CALLBACK(onOpenResponse), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  return TRUE;
}

// --- Bridge --------------------------------------------------------------------------------------

std::string jsText(JSCValue* value) {
  gchar* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

gboolean onBridgeMessage(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* gtk = static_cast<GtkShell*>(data);
  // Only the app's own page may call the host.
  if (!isAppUri(cstr(webkit_web_view_get_uri(gtk->view)))) {
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  const PieceId piece = gtk->nextPiece++;
  gtk->pending[piece] = PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  if (jsc_value_is_string(value)) {
    gtk->shell.takePiece(piece, jsText(value));
  } else {
    gtk->shell.takeNonText(piece);
  }
  return TRUE;
}

// --- Web view policies ---------------------------------------------------------------------------

// The view shows the app's page and nothing else; the shell's page policy decides.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
  const bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (!newWindow && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri =
      cstr(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  // Modifiers count on a link click only: WebKit leaves a Ctrl or Shift click to its embedder.
  const bool click =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const guint modifiers = click ? webkit_navigation_action_get_modifiers(action) : 0;
  NavigationRequest request{uri, newWindow, (modifiers & GDK_CONTROL_MASK) != 0,
                            (modifiers & GDK_SHIFT_MASK) != 0,
                            webkit_navigation_action_is_user_gesture(action) != FALSE};
  if (static_cast<GtkShell*>(data)->shell.allowsNavigation(request)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// WebKit's entries by the names keepsContextMenuEntry knows; "" for one it has no name for.
std::string_view menuEntryName(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      return "copy";
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      return "cut";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      return "paste";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      return "pasteAsPlainText";
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      return "delete";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return "selectAll";
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      return "emoji";
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      return "inputMethods";
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      return "unicodeControlCharacter";
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      return "spellCheck";
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      return "back";
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      return "forward";
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      return "reload";
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return "inspectElement";
    default:
      return "";
  }
}

// Keeps the entries the page policy keeps; a menu with nothing left is not shown.
gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_is_separator(item)) continue;  // tidied below
    if (!keepsContextMenuEntry(menuEntryName(webkit_context_menu_item_get_stock_action(item)))) {
      webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  // Drop the separators left at the ends or doubled; a menu with nothing left is not shown.
  GList* rest = g_list_copy(webkit_context_menu_get_items(menu));
  std::vector<bool> separators;
  for (GList* l = rest; l; l = l->next) {
    separators.push_back(webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(l->data)));
  }
  const std::vector<bool> kept = keptMenuEntries(separators);
  size_t i = 0;
  for (GList* l = rest; l; l = l->next, ++i) {
    if (!kept[i]) webkit_context_menu_remove(menu, WEBKIT_CONTEXT_MENU_ITEM(l->data));
  }
  g_list_free(rest);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// The page's confirm box is not offered: it is answered "no" at once, without a dialog.
gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  return TRUE;
}

// --- Touchpad pinch ------------------------------------------------------------------------------

// WebKit takes a touchpad pinch as its own page zoom, which would scale the whole workspace. The
// page zooms its views itself from wheel events with the control key held, which is how a pinch
// arrives in a browser; so each step of a pinch becomes one such event at the pinch's position,
// with the distance that makes the page's zoom, e^(-deltaY / 100), follow the pinch's scale.
// The event is made in the page, since WebKit sizes the wheel steps it converts by the view.
std::string pinchWheelScript(double x, double y, double factor) {
  char nx[G_ASCII_DTOSTR_BUF_SIZE], ny[G_ASCII_DTOSTR_BUF_SIZE], nd[G_ASCII_DTOSTR_BUF_SIZE];
  const std::string sx = g_ascii_dtostr(nx, sizeof nx, x);
  const std::string sy = g_ascii_dtostr(ny, sizeof ny, y);
  const std::string sd = g_ascii_dtostr(nd, sizeof nd, -100.0 * std::log(factor));
  return "(() => { const t = document.elementFromPoint(" + sx + ", " + sy +
         ") || document.documentElement; t.dispatchEvent(new WheelEvent('wheel', { deltaY: " + sd +
         ", deltaMode: 0, ctrlKey: true, clientX: " + sx + ", clientY: " + sy +
         ", bubbles: true, cancelable: true, composed: true, view: window })); })()";
}

void onGdkEvent(GdkEvent* event, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  if (event->type == GDK_TOUCHPAD_PINCH && shell->view &&
      gtk_get_event_widget(event) == GTK_WIDGET(shell->view)) {
    static double lastScale = 1.0;  // the pinch's scale at its previous step
    const GdkEventTouchpadPinch& pinch = event->touchpad_pinch;
    if (pinch.phase == GDK_TOUCHPAD_GESTURE_PHASE_BEGIN) lastScale = 1.0;
    if (pinch.phase == GDK_TOUCHPAD_GESTURE_PHASE_UPDATE && pinch.scale > 0 &&
        pinch.scale != lastScale) {
      const std::string script = pinchWheelScript(pinch.x, pinch.y, pinch.scale / lastScale);
      webkit_web_view_evaluate_javascript(shell->view, script.c_str(), -1, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
      lastScale = pinch.scale;
    }
    return;  // never WebKit's page zoom
  }
  gtk_main_do_event(event);
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkShell*>(data)->pageLoaded = true;
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
  // Before the page has loaded this means the web view cannot run here at all.
  if (!static_cast<GtkShell*>(data)->pageLoaded) {
    fatal(std::string("Failed to setup app: the web view's process ended (") +
          (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or terminated") + ")");
  }
}

void onDestroy(GtkWidget*, gpointer) {
  std::fflush(stdout);
  ::_exit(0);
}

// --- Construction --------------------------------------------------------------------------------

WebKitSettings* makeSettings() {
  WebKitSettings* s = webkit_settings_new();
  webkit_settings_set_enable_javascript(s, TRUE);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(s, FALSE);
  webkit_settings_set_enable_page_cache(s, FALSE);
  return s;
}

WebKitWebContext* makeContext(GtkShell* shell) {
  // Nothing of the page is kept on disk.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  // The page has no business with the network: every http(s) and WebSocket connection goes to
  // a proxy on a closed local port and fails there.
  WebKitNetworkProxySettings* proxy =
      webkit_network_proxy_settings_new("http://127.0.0.1:9", nullptr);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                         proxy);
  webkit_network_proxy_settings_free(proxy);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), onAppRequest, shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return context;
}

WebKitUserContentManager* makeContentManager(GtkShell* shell) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const std::string scriptText(bridgeScript());
  WebKitUserScript* script =
      webkit_user_script_new(scriptText.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  const std::string handler(kBridgeHandlerName);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          manager, handler.c_str(), nullptr)) {
    fatal("Failed to setup app: the native bridge could not be registered");
  }
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(onBridgeMessage), shell);
  return manager;
}

GdkPixbuf* loadIcon() {
  const auto png = windowIconPng();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    if (icon) g_object_ref(icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

gboolean openMainWindow(gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  WebKitWebContext* context = makeContext(shell);
  WebKitUserContentManager* content = makeContentManager(shell);
  WebKitSettings* settings = makeSettings();
  GObject* created = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                           settings, "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  if (!created || !WEBKIT_IS_WEB_VIEW(created)) {
    fatal("Failed to setup app: the web view could not be created");
  }
  shell->view = WEBKIT_WEB_VIEW(created);
  GtkWidget* view = GTK_WIDGET(shell->view);
  // A dropped file neither replaces the page nor reaches it.
  gtk_drag_dest_unset(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), shell);
  g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), shell);
  g_signal_connect(view, "script-dialog", G_CALLBACK(onScriptDialog), shell);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(onRunFileChooser), shell);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), shell);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), shell);

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  shell->window = GTK_WIDGET(window);
  const std::string title(kProductName);
  gtk_window_set_title(window, title.c_str());
  gtk_window_set_default_size(window, kWindowWidth, kWindowHeight);
  GdkGeometry hints{};
  hints.min_width = kWindowMinWidth;
  hints.min_height = kWindowMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (GdkPixbuf* icon = loadIcon()) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), shell);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(shell->window);
  gtk_widget_grab_focus(view);
  const std::string entry(kEntryUrl);
  webkit_web_view_load_uri(shell->view, entry.c_str());
  return G_SOURCE_REMOVE;
}

}  // namespace

void start(const AssetTable& assets) {
  const std::string program(kProgramName);
  g_set_prgname(program.c_str());
  const std::string product(kProductName);
  g_set_application_name(product.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    fatal("error while running the application: cannot open display" +
          (display && *display ? std::string(" ") + display : std::string()));
  }
  static GtkShell shell;
  shell.assets = &assets;
  gdk_event_handler_set(onGdkEvent, &shell, nullptr);
  // The window is created once the loop runs, as the loop's first piece of work.
  g_idle_add_full(G_PRIORITY_HIGH, openMainWindow, &shell, nullptr);
  gtk_main();
  ::_exit(0);
}

}  // namespace mirvane::host
