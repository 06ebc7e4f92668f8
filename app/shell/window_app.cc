// The window application on GTK 3 and WebKitGTK: builds the shell from the
// compiled-in context and runs its event loop. Page requests reach the
// dispatcher through the bridge (app/shell/bridge.h); answers come back to the
// main loop before they touch the web view.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "app/app_state.h"
#include "app/modes.h"
#include "app/shell/app_context.h"
#include "app/shell/bridge.h"
#include "app/shell/gtk_dialogs.h"
#include "app/shell/single_instance.h"
#include "app/shell/window_shell.h"
#include "core/library/journal.h"
#include "core/base/platform.h"

namespace kestrava {
namespace {

using nlohmann::json;

constexpr size_t kContextStack = 8 * 1024 * 1024;

// Runs work on the main loop later, from any thread.
void post_to_main(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A page of lists and buttons needs no GPU and nothing that animates by
// itself. Painting on the CPU into shared memory keeps GL (without a usable
// driver, Mesa's software renderer with its threads and code generator) out
// of the window and web processes: about half the process tree's memory,
// and no burst of GL work after the list shows. Set before GTK and the web
// processes start, which read them once; a value the user set stays, and
// programs we start (a file manager, a browser) never see ours.
void choose_rendering() {
  platform::set_own_variable("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  platform::set_own_variable("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  platform::set_own_variable("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
  // Overlay scroll bars fade out a second after every scroll or load, and
  // each frame of the fade repaints the page on the CPU: seconds of work
  // after the list shows. Classic bars stay still and fill the space the
  // page reserves for them anyway.
  platform::set_own_variable("GTK_OVERLAY_SCROLLING", "0");
  // The page's script is small and runs in short bursts: the optimising
  // compilers never pay back their memory (about 6 MB of the web process);
  // the baseline compiler keeps redrawing 500 rows as fast as before.
  platform::set_own_variable("JSC_useDFGJIT", "0");
}

// Builds the compiled-in context on a thread with an 8 MiB stack.
std::optional<AppContext> build_context_on_big_stack() {
  struct Job {
    std::optional<AppContext> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        // An exception must not end the thread (that ends the process): it
        // leaves the context unmade, which the start reports.
        try {
          static_cast<Job*>(data)->context = make_app_context();
        } catch (...) {
          static_cast<Job*>(data)->context.reset();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (started != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::fflush(stderr);
    _exit(101);
  }
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

class Shell : public PageHandle {
 public:
  Shell(AppContext context, InstanceGuard guard, const ShellHooks& hooks)
      : context_(std::move(context)), guard_(std::move(guard)), hooks_(hooks) {}

  void build(App& app);

  void run_script(std::string body, std::function<void(Result<std::string>)> done) override;
  void drop_files(std::vector<std::filesystem::path> paths) override;
  void close_window() override;

 private:
  void emit(const std::string& event, const json& payload);
  void show_main_window();
  bool page_is_ours() const;

  static void on_app_request(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static gboolean on_instance_knock(gint, GIOCondition, gpointer data);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer data);
  static void on_drag_leave(GtkWidget* widget, GdkDragContext* drag, guint time, gpointer data);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time, gpointer data);
  static void on_drag_data(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, GtkSelectionData* selection,
                           guint, guint time, gpointer data);

  AppContext context_;
  InstanceGuard guard_;
  ShellHooks hooks_;
  GtkDialogs dialogs_;
  BridgeHost bridge_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool drag_inside_ = false;
  bool dropping_ = false;
};

bool is_file_drag(GdkDragContext* drag) {
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* item = gdk_drag_context_list_targets(drag); item; item = item->next) {
    if (GDK_POINTER_TO_ATOM(item->data) == uri_list) return true;
  }
  return false;
}

void Shell::build(App& app) {
  const WindowConfig& config = context_.window;
  bridge_.app = &app;
  bridge_.dialogs = &dialogs_;
  bridge_.window_label = config.label;
  bridge_.emit = [this](const std::string& event, const json& payload) { emit(event, payload); };

  g_set_application_name(context_.identity.product_name.c_str());

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_widget_set_name(window_, config.label.c_str());
  gtk_window_set_role(window, config.label.c_str());
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  dialogs_.set_parent(window);

  char colour[8];
  std::snprintf(colour, sizeof colour, "#%02x%02x%02x", config.background.red, config.background.green,
                config.background.blue);
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = std::string("window { background-color: ") + colour + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  if (!context_.window_icon_png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader) {
      const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(context_.window_icon_png.data()),
                                                context_.window_icon_png.size(), nullptr) &&
                        gdk_pixbuf_loader_close(loader, nullptr);
      if (GdkPixbuf* icon = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) gtk_window_set_icon(window, icon);
      g_object_unref(loader);
    }
  }

  WebKitWebContext* web_context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web_context, std::string(kAppScheme).c_str(), on_app_request, this,
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context),
                                                        std::string(kAppScheme).c_str());
  g_signal_connect(web_context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allowed = std::string(kAppOrigin) + "/*";
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  const std::string script(bridge_script());
  WebKitUserScript* bridge_script_object =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, bridge_script_object);
  webkit_user_script_unref(bridge_script_object);
  const std::string channel(bridge_channel_name());
  g_signal_connect(content, ("script-message-with-reply-received::" + channel).c_str(), G_CALLBACK(on_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(), nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                       content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(web_context);
  const GdkRGBA background{config.background.red / 255.0, config.background.green / 255.0,
                           config.background.blue / 255.0, config.background.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &background);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  g_signal_connect(view_, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  if (config.file_drop) {
    g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
  }

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  g_unix_fd_add(guard_.listen_fd(), G_IO_IN, on_instance_knock, this);

  webkit_web_view_load_uri(view_, start_page_uri(context_).c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(window);
}

bool Shell::page_is_ours() const {
  const gchar* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri && is_app_uri(uri);
}

void Shell::emit(const std::string& event, const json& payload) {
  if (!page_is_ours()) return;
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  // Both travel as data: the page parses the payload, nothing is spliced
  // into script text.
  const std::string payload_text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  if (!g_utf8_validate(event.c_str(), static_cast<gssize>(event.size()), nullptr)) return;
  g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload_text.c_str()));
  const std::string body(bridge_deliver_body());
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, g_variant_builder_end(&arguments), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

void Shell::show_main_window() {
  if (!window_ || gtk_widget_get_name(window_) != context_.window.label) return;
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_deiconify(window);
  gtk_window_present(window);
}

void Shell::run_script(std::string body, std::function<void(Result<std::string>)> done) {
  post_to_main([this, body = std::move(body), done = std::move(done)] {
    auto* callback = new std::function<void(Result<std::string>)>(done);
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(Result<std::string>)>> done(
              static_cast<std::function<void(Result<std::string>)>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
          if (!value) {
            const std::string message = error ? error->message : "the script failed";
            if (error) g_error_free(error);
            (*done)(fail(message));
            return;
          }
          gchar* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          const std::string answer = text ? text : "null";
          g_free(text);
          g_object_unref(value);
          (*done)(answer);
        },
        callback);
  });
}

void Shell::drop_files(std::vector<std::filesystem::path> paths) {
  post_to_main([this, paths = std::move(paths)] {
    emit("drag-enter", nullptr);
    emit("drop", drop_payload(paths, 0, 0));
  });
}

void Shell::close_window() {
  post_to_main([this] {
    if (window_) gtk_widget_destroy(window_);
  });
}

void Shell::on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  const Shell* shell = static_cast<Shell*>(data);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  ServedFile file = uri && is_app_uri(uri) && path ? serve_app_path(shell->context_, path) : ServedFile{};
  if (file.content_type.empty()) {
    file.content_type = "text/plain";
    file.body = "Not found";
  }
  GBytes* bytes = g_bytes_new(file.body.data(), file.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file.body.size()));
  webkit_uri_scheme_response_set_status(response, file.status, file.status == 200 ? "OK" : nullptr);
  webkit_uri_scheme_response_set_content_type(response, file.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", file.content_type.c_str());
  if (!file.csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", file.csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The page never leaves the app's own origin: links, dropped files and
  // scripts that try to go elsewhere are refused.
  if (uri && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean Shell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  Shell* shell = static_cast<Shell*>(data);
  gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const std::string message = text ? text : "";
  g_free(text);
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  handle_page_message(shell->bridge_, message, shell->page_is_ours(), [reply, context](std::string answer) {
    // Commands answer on their worker threads; the web view is only
    // touched from the main loop.
    post_to_main([reply, context, answer = std::move(answer)] {
      JSCValue* result = jsc_value_new_string(context, answer.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
  return TRUE;
}

void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  Shell* shell = static_cast<Shell*>(data);
  if (event == WEBKIT_LOAD_FINISHED && shell->page_is_ours() && shell->hooks_.on_page_loaded) {
    shell->hooks_.on_page_loaded(*shell);
  }
}

gboolean Shell::on_instance_knock(gint, GIOCondition, gpointer data) {
  Shell* shell = static_cast<Shell*>(data);
  shell->guard_.serve_pending([shell] { shell->show_main_window(); });
  return G_SOURCE_CONTINUE;
}

// File drags are the shell's: the page hears the three notifications and
// the web view never sees the files (so it never navigates to one).
gboolean Shell::on_drag_motion(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer data) {
  Shell* shell = static_cast<Shell*>(data);
  if (!is_file_drag(drag)) return FALSE;
  if (!shell->drag_inside_) {
    shell->drag_inside_ = true;
    shell->emit("drag-enter", nullptr);
  }
  gdk_drag_status(drag, GDK_ACTION_COPY, time);
  return TRUE;
}

void Shell::on_drag_leave(GtkWidget* widget, GdkDragContext* drag, guint, gpointer data) {
  Shell* shell = static_cast<Shell*>(data);
  if (!is_file_drag(drag)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK also sends a leave just before a drop; only a leave that no drop
  // follows reaches the page.
  post_to_main([shell] {
    if (shell->dropping_ || !shell->drag_inside_) return;
    shell->drag_inside_ = false;
    shell->emit("drag-leave", nullptr);
  });
}

gboolean Shell::on_drag_drop(GtkWidget* widget, GdkDragContext* drag, gint, gint, guint time, gpointer data) {
  Shell* shell = static_cast<Shell*>(data);
  if (!is_file_drag(drag)) return FALSE;
  shell->dropping_ = true;
  gtk_drag_get_data(widget, drag, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void Shell::on_drag_data(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, GtkSelectionData* selection, guint,
                         guint time, gpointer data) {
  Shell* shell = static_cast<Shell*>(data);
  if (!shell->dropping_) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  shell->dropping_ = false;
  shell->drag_inside_ = false;
  std::vector<std::filesystem::path> paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri; ++uri) {
      if (gchar* file = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(file);
        g_free(file);
      }
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(drag, TRUE, FALSE, time);
  shell->emit("drop", drop_payload(paths, x, y));
}

int start_and_run(int argc, char** argv, const ShellHooks& hooks) {
  std::optional<AppContext> context = build_context_on_big_stack();
  if (!context) {
    std::fputs("the compiled-in context failed while being created\n", stderr);
    return 101;
  }
  auto folder = instance_folder();
  if (!folder) return window_start_failure(folder.error().text());
  auto claim = claim_single_instance(*folder);
  if (!claim) return window_start_failure(claim.error().text());
  if (!claim->has_value()) return 0;  // the running instance shows itself
  // Before the first command: finish or undo what a killed run left.
  recover_interrupted_work(app_dir(), located_game_folders);

  choose_rendering();
  g_set_prgname(context->identity.package_name.c_str());
  gdk_set_program_class(context->identity.product_name.c_str());
  if (!gtk_init_check(&argc, &argv)) return window_start_failure("cannot open the display");

  // Both live until the process ends: detached command workers may still
  // hold them while the window closes.
  App* app = new App();
  auto* shell = new Shell(std::move(*context), std::move(**claim), hooks);
  shell->build(*app);
  gtk_main();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace

int run_window_shell(int argc, char** argv, const ShellHooks& hooks) {
  // A start that throws (out of memory, say) ends with the start failure's
  // message and status instead of an abort.
  try {
    return start_and_run(argc, argv, hooks);
  } catch (const std::exception& error) {
    return window_start_failure(error.what());
  } catch (...) {
    return window_start_failure("unknown failure");
  }
}

}  // namespace kestrava
