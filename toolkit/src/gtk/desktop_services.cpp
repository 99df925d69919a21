#include "desktop_services.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include "gobject_ptr.h"
#include "main_loop.h"

namespace toolkit {

Result<void> PlainMenuItem::set_text(const std::string& text) {
  spec_.text = text;
  return {};
}

Result<void> PlainMenuItem::set_enabled(bool enabled) {
  spec_.enabled = enabled;
  return {};
}

Result<void> PlainMenuItem::set_checked(bool checked) {
  spec_.checked = checked;
  return {};
}

Result<void> StoredTrayIcon::set_tooltip(const std::optional<std::string>& tooltip) {
  config_.tooltip = tooltip;
  return {};
}

void UnavailableNotifier::show(const Notification&, std::function<void(Result<void>)> done) {
  post_to_main_loop([done = std::move(done)] {
    if (done)
      done(fail("notification service not available yet"));
  });
}

Result<void> GioOpener::open_url(const std::string& url) {
  // A launch context from the display lets the opened program take the focus; without a
  // display GIO launches all the same.
  GObjectPtr<GAppLaunchContext> launch;
  if (GdkDisplay* display = gdk_display_get_default()) {
    launch = GObjectPtr<GAppLaunchContext>::take(
        G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
  }
  GErrorHolder error;
  if (!g_app_info_launch_default_for_uri(url.c_str(), launch.get(), error.out()))
    return fail("cannot open " + url + ": " + error.message());
  return {};
}

}  // namespace toolkit
