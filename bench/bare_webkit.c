/* The floor for the launch benchmark: a bare WebKitGTK 4.1 window, 1360 x 860, that loads
 * one address and does nothing else.
 *
 *   bare_webkit URL [--hidden] [--start-page FILE]
 *
 * With --start-page, it first shows that page (the program's own start page) and loads URL
 * once it has finished, as the program goes from its start page to the server: the floor
 * for the program's own overhead.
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

/* Once the start page has loaded, the address: the first finished load only. */
static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer address) {
  if (event != WEBKIT_LOAD_FINISHED)
    return;
  g_signal_handlers_disconnect_by_func(view, on_load_changed, address);
  webkit_web_view_load_uri(view, address);
}

static gboolean on_terminate(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  gboolean hidden = FALSE;
  gboolean understood = argc >= 2;
  const char* start_page = NULL;
  for (int i = 2; understood && i < argc; i++) {
    if (strcmp(argv[i], "--hidden") == 0)
      hidden = TRUE;
    else if (strcmp(argv[i], "--start-page") == 0 && i + 1 < argc)
      start_page = argv[++i];
    else
      understood = FALSE;
  }
  if (!understood) {
    g_printerr("usage: bare_webkit URL [--hidden] [--start-page FILE]\n");
    return 64;
  }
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
  if (start_page) {
    char* start_uri = g_filename_to_uri(start_page, NULL, NULL);
    if (!start_uri) {
      g_printerr("bare_webkit: %s is not an absolute path\n", start_page);
      return 64;
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), argv[1]);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start_uri);
    g_free(start_uri);
  } else {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  }
  if (!hidden)
    gtk_widget_show(window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_unix_signal_add(SIGTERM, on_terminate, NULL);
  g_unix_signal_add(SIGUSR1, on_hide, window);
  gtk_main();
  return 0;
}
