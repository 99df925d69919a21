/*
 * Passes activation tokens to GDK, from a caller or from the launch environment. The Wayland calls
 * are compiled in only where GDK has that backend, and is_wayland then checks the display at run
 * time, since such a build can also run under X11.
 */
#include "activation.h"

#include <cstdlib>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace toolkit {

bool is_wayland(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
  return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
  (void)display;
  return false;
#endif
}

void set_activation_token(GtkWindow* window, const std::string& token) {
  if (token.empty())
    return;
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (is_wayland(display)) {
    // GDK uses the display's startup id for the next focus request, then drops it.
    gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    return;
  }
#endif
  gtk_window_set_startup_id(window, token.c_str());
}

void take_launch_activation_token(GdkDisplay* display) {
  const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
  if (!token)
    return;
#ifdef GDK_WINDOWING_WAYLAND
  // An empty variable is not handed on, but is still unset below.
  if (*token && is_wayland(display))
    gdk_wayland_display_set_startup_notification_id(display, token);
#else
  (void)display;
#endif
  unsetenv("XDG_ACTIVATION_TOKEN");
}

}  // namespace toolkit
