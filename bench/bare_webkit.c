/* The floor for the launch benchmark: a bare WebKitGTK 4.1 window, 1360 x 860, that loads
 * one address and does nothing else.
 *
 *   bare_webkit URL [--hidden]
 *
 * Like the program, it paints in software when the system has no DRM render node, so that
 * both draw the same way on the same machine. SIGUSR1 hides the window (as a window put away
 * in a tray), SIGTERM ends it. */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gboolean has_render_node(void) {
  GDir* dir = g_dir_open("/dev/dri", 0, NULL);
  gboolean found = FALSE;
  if (dir) {
    const char* name;
    while ((name = g_dir_read_name(dir)) != NULL)
      found = found || g_str_has_prefix(name, "renderD");
    g_dir_close(dir);
  }
  return found;
}

static gboolean on_hide(gpointer window) {
  gtk_widget_hide(GTK_WIDGET(window));
  return G_SOURCE_CONTINUE;
}

static gboolean on_terminate(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    g_printerr("usage: bare_webkit URL [--hidden]\n");
    return 64;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare WebKitGTK");
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 860);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new();
  if (!has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  if (!(argc > 2 && strcmp(argv[2], "--hidden") == 0))
    gtk_widget_show(window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_unix_signal_add(SIGTERM, on_terminate, NULL);
  g_unix_signal_add(SIGUSR1, on_hide, window);
  gtk_main();
  return 0;
}
