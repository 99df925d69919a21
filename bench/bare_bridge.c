/* The floor for the bridge benchmark: a bare WebKitGTK 4.1 window whose page makes the same
 * number of calls through a plain script message handler with reply, answered at once with a
 * fixed string. Prints the median round trip in microseconds.
 *
 *   bare_bridge [URL]
 *
 * With URL, it loads that page instead and answers its calls until it is ended (the floor of
 * bench/soak). */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static const char* kPage =
    "<!doctype html><meta charset=\"utf-8\"><script>\n"
    "(async function () {\n"
    "  var h = window.webkit.messageHandlers.bench;\n"
    "  for (var i = 0; i < 200; i++) await h.postMessage('{}');\n"
    "  var times = [];\n"
    "  for (var batch = 0; batch < 40; batch++) {\n"
    "    var start = performance.now();\n"
    "    for (var i = 0; i < 500; i++) await h.postMessage('{}');\n"
    "    times.push((performance.now() - start) / 500);\n"
    "  }\n"
    "  times.sort(function (a, b) { return a - b; });\n"
    "  h.postMessage('result:' + times[times.length >> 1]);\n"
    "})();\n"
    "</script>";

static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  (void)manager;
  (void)data;
  char* text = jsc_value_to_string(value);
  if (g_str_has_prefix(text, "result:")) {
    printf("bare_bridge_median_us %.1f\n", g_ascii_strtod(text + 7, NULL) * 1000.0);
    fflush(stdout);
    gtk_main_quit();
  }
  g_free(text);
  JSCValue* answer =
      jsc_value_new_string(jsc_value_get_context(value), "\"https://app.zelvar.app\"");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(on_message),
                   NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench", NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (argc > 1)
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  else
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "https://bench.invalid/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
