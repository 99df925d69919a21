#pragma once

#include <gtk/gtk.h>

#include <string>

namespace toolkit {

// Whether `display` talks to a Wayland compositor, where a client can neither read nor set
// the place of its windows and needs an activation token to bring one forward.
bool is_wayland(GdkDisplay* display);

// Hands the token to GDK for the next present of `window`: on Wayland it goes with the
// xdg-activation request, under X11 it is the startup id whose time stamp lets the window
// manager raise the window.
void set_activation_token(GtkWindow* window, const std::string& token);

// A program started by a Wayland desktop finds its token in XDG_ACTIVATION_TOKEN, which GTK 3
// does not read: gives it to GDK for the first window, and clears it from the environment so
// that no program started from here inherits a token that is not its own.
void take_launch_activation_token(GdkDisplay* display);

}  // namespace toolkit
