#include "desktop_services.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include "glib_handles.h"
#include "main_loop.h"

namespace toolkit {

void UnavailableNotifier::show(const Notification&, std::function<void(Result<void>)> done) {
  post_to_main_loop([done = std::move(done)] {
    if (done)
      done(fail("cannot show the notification: the display is not open"));
  });
}

Result<void> GioOpener::open_url(const std::string& url) {
  // A launch context from the display lets the opened program take the focus; without a
  // display GIO launches all the same.
  glib::ObjectRef<GAppLaunchContext> launch;
  if (GdkDisplay* display = gdk_display_get_default()) {
    launch = glib::ObjectRef<GAppLaunchContext>::take(
        G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
  }
  glib::ErrorHolder error;
  if (!g_app_info_launch_default_for_uri(url.c_str(), launch.get(), error.out()))
    return fail("cannot open " + url + ": " + error.message());
  return {};
}

}  // namespace toolkit
