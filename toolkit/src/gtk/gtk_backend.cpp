#include "gtk_backend.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "activation.h"
#include "glib_handles.h"
#include "local_scheme.h"
#include "main_loop.h"
#include "toolkit/app.h"
#include "web_data.h"
#include "web_engine.h"
#include "web_window.h"

namespace toolkit {

namespace {

// WebKit takes one handler per scheme for the life of the process, so the handler is
// registered once (under the scheme of the first context) and serves the assets of the backend
// started last.
const Context* served_context = nullptr;
bool scheme_registered = false;
bool application_named = false;

void serve_local_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto answer = served_context ? answer_local_request(served_context->assets,
                                                      served_context->local_host, uri ? uri : "")
                               : LocalResponse{};
  auto* body = new std::string(std::move(answer.body));
  glib::BytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      body));
  auto stream =
      glib::ObjectRef<GInputStream>::take(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = glib::ObjectRef<WebKitURISchemeResponse>::take(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), answer.status,
                                        answer.status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  // The same type as a header, so that pages reading the response see it; no other header
  // (in particular no Content-Security-Policy) is sent.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void register_local_scheme(const std::string& scheme) {
  if (scheme_registered)
    return;
  scheme_registered = true;
  WebKitWebContext* web = program_web_context();
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), serve_local_request, nullptr,
                                         nullptr);
  // The built-in pages are the program's own: a secure context, like https.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(web), scheme.c_str());
}

// Without a DRM render node there is no GPU to accelerate with, and WebKit's accelerated
// path paints nothing (virtual displays, remote desktops); such systems paint in software.
bool has_render_node() {
  std::error_code error;
  for (auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD"))
      return true;
  }
  return false;
}

// A tray host hands over an activation token before it activates the icon. Under Wayland the
// next window brought forward uses it, so that the compositor lets that window take the focus.
void use_activation_token(const std::string& token) {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_WAYLAND_DISPLAY(display))
    gdk_wayland_display_set_startup_notification_id(display, token.c_str());
#else
  (void)token;
#endif
}

// The startup id a session manager gave an autostarted process; taken from the environment so
// that programs started from here do not register under it.
std::string take_session_startup_id() {
  const char* id = g_getenv("DESKTOP_AUTOSTART_ID");
  std::string taken = id ? id : "";
  g_unsetenv("DESKTOP_AUTOSTART_ID");
  return taken;
}

// The sink told when the display connection breaks; Xlib's handler takes no user data.
EventSink* display_loss_sink = nullptr;

#ifdef GDK_WINDOWING_X11
// Xlib calls this when the connection to the X server is gone (the server ended: the user
// logged out). GDK's own handler would end the process at once; this one runs the program's
// exit sequence first. Xlib forbids returning from here, and on_display_lost never does.
int on_x_connection_lost(Display*) {
  mark_display_lost();
  static bool handling = false;
  // A second failure while the exit sequence runs ends the process without more ado.
  if (handling || !display_loss_sink)
    std::_Exit(1);
  handling = true;
  display_loss_sink->on_display_lost();
  std::_Exit(1);  // not reached: the sink ends the process
}
#endif

#ifdef GDK_WINDOWING_WAYLAND
// The compositor closed the connection (it ended: the user logged out). GDK ends the process
// at once, with status 1, when it notices; this source has a higher priority than GDK's
// events, so when the loss shows as a hang-up of the connection the main loop runs it first,
// and it runs the program's exit sequence. A loss that GDK meets first while writing to the
// connection still ends the process GDK's way: GDK offers no hook there.
gboolean on_compositor_connection_lost(gint, GIOCondition, gpointer) {
  mark_display_lost();
  if (display_loss_sink)
    display_loss_sink->on_display_lost();
  std::_Exit(1);
}
#endif

void set_default_icon(const Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4) {
    return;
  }
  glib::BytesPtr bytes(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
  auto pixbuf = glib::ObjectRef<GdkPixbuf>::take(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
  gtk_window_set_default_icon(pixbuf.get());
}

}  // namespace

GtkBackend::GtkBackend() : loop_(g_main_loop_new(nullptr, FALSE)) {}

GtkBackend::~GtkBackend() {
  if (sink_ && display_loss_sink == sink_)
    display_loss_sink = nullptr;
  if (served_context == context_)
    served_context = nullptr;
}

Result<void> GtkBackend::start(EventSink& sink, const Context& context) {
  sink_ = &sink;
  context_ = &context;
  // The program name names the windows' class, which desktops match with the launcher entry.
  if (!context.package_name.empty())
    g_set_prgname(context.package_name.c_str());
  // GLib takes the application name once per process.
  if (!context.product_name.empty() && !application_named) {
    application_named = true;
    g_set_application_name(context.product_name.c_str());
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("cannot open the display") +
                (display ? std::string(" ") + display : ""));
  }
  take_launch_activation_token(gdk_display_get_default());
  set_default_icon(context.default_icon);
  served_context = &context;
  start_web_engine(context.web_engine);
  register_local_scheme(context.local_scheme);
  // Without the store the user is signed out at every start; the program still runs.
  if (auto kept = keep_web_data(); !kept)
    std::fprintf(stderr, "%s\n", kept.error().message.c_str());
  software_rendering_ = !has_render_node();
  if (!desktop_) {
    desktop_ = std::make_unique<dbus::Desktop>(
        sink, dbus::DesktopIdentity{.application_name = context.product_name,
                                    .desktop_id = context.package_name + ".desktop",
                                    .startup_id = take_session_startup_id()});
    desktop_->on_activation_token(use_activation_token);
  }
  watch_display_connection();
  if (signal_sources_.empty()) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
      signal_sources_.emplace_back(g_unix_signal_add(signal, on_termination_signal, this));
  }
  return {};
}

void GtkBackend::run_loop() {
  if (!ready_reported_) {
    ready_reported_ = true;
    g_idle_add_full(G_PRIORITY_HIGH, on_loop_started, this, nullptr);
  }
  g_main_loop_run(loop_.get());
  // What is already queued for the bus (the answer to the tray's "quit" click, a last
  // notification) is written before the process may end; the process ends without waiting for
  // GDBus's own thread.
  if (desktop_ && desktop_->bus() && desktop_->bus()->connection())
    (void)g_dbus_connection_flush_sync(desktop_->bus()->connection(), nullptr, nullptr);
}

void GtkBackend::quit_loop() {
  g_main_loop_quit(loop_.get());
}

void GtkBackend::post(std::function<void()> task) {
  post_to_main_loop(std::move(task));
}

bool GtkBackend::is_main_thread() const {
  return main_thread_.on_owner_thread();
}

Result<std::shared_ptr<Window>> GtkBackend::create_window(
    const WindowConfig& config, const std::vector<std::string>& api_scripts) {
  if (!sink_)
    return fail("cannot create window '" + config.label + "': the display is not open");
  auto window = WebWindow::create(
      *sink_, config, api_scripts,
      {.local_scheme = context_->local_scheme,
       .local_host = context_->local_host,
       .page_global = context_->page_global,
       .software_rendering = software_rendering_,
       .release_memory_when_hidden_after = context_->web_engine.release_memory_when_hidden_after});
  TOOLKIT_TRY(window);
  return std::shared_ptr<Window>(std::move(*window));
}

Result<std::shared_ptr<MenuItem>> GtkBackend::create_menu_item(const MenuItemSpec& spec) {
  if (!desktop_)
    return fail("cannot create menu entry '" + spec.id + "': the display is not open");
  return desktop_->create_menu_item(spec);
}

Result<std::shared_ptr<Menu>> GtkBackend::create_menu(
    std::vector<std::shared_ptr<MenuItem>> items) {
  if (!desktop_)
    return fail("cannot create a menu: the display is not open");
  return desktop_->create_menu(items);
}

Result<std::shared_ptr<TrayIcon>> GtkBackend::create_tray_icon(const TrayConfig& config) {
  if (!desktop_)
    return fail("cannot create tray icon '" + config.id + "': the display is not open");
  return desktop_->create_tray_icon(config);
}

Result<void> GtkBackend::set_badge_count(std::optional<std::int64_t> count) {
  main_thread_.check("GtkBackend::set_badge_count");
  if (!desktop_)
    return fail("cannot set the launcher badge: the display is not open");
  return desktop_->set_badge_count(count);
}

TrayHost GtkBackend::tray_host() const {
  return desktop_ ? desktop_->tray_host() : TrayHost::Absent;
}

void GtkBackend::watch_display_connection() {
  display_loss_sink = sink_;
  GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_X11
  // GDK sets its own handler when it opens the display; this one replaces it.
  if (GDK_IS_X11_DISPLAY(display))
    XSetIOErrorHandler(on_x_connection_lost);
#endif
#ifdef GDK_WINDOWING_WAYLAND
  // The connection lasts as long as the process: the source is never removed.
  static bool compositor_watched = false;
  if (GDK_IS_WAYLAND_DISPLAY(display) && !compositor_watched) {
    compositor_watched = true;
    int fd = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
    g_unix_fd_add_full(G_PRIORITY_HIGH, fd, GIOCondition(G_IO_HUP | G_IO_ERR),
                       on_compositor_connection_lost, nullptr, nullptr);
  }
#endif
}

Notifier& GtkBackend::notifier() {
  if (!desktop_)
    return unavailable_notifier_;
  return desktop_->notifier();
}

gboolean GtkBackend::on_loop_started(gpointer self) {
  static_cast<GtkBackend*>(self)->sink_->on_loop_ready();
  return G_SOURCE_REMOVE;
}

// SIGTERM, SIGINT and SIGHUP (log-out, shut-down, a terminal closing) end the program by the
// ordinary exit path, so the exit hooks still run.
gboolean GtkBackend::on_termination_signal(gpointer self) {
  static_cast<GtkBackend*>(self)->sink_->on_exit_requested();
  return G_SOURCE_CONTINUE;
}

}  // namespace toolkit
