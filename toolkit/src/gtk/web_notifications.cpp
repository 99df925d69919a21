/*
 * Tells web processes which origins may notify, answers pages that ask for permission, and hands
 * their notifications to the program. allow_page_notifications fills one process-wide list that
 * both the start-up handler and the permission handler read, so it has to run before either. A
 * shown notification gets a fresh tag, which goes to the program's show hook and comes back
 * through its withdraw hook once WebKit reports the notification closed.
 */
#include "web_notifications.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include "glib_handles.h"
#include "web_window.h"

namespace toolkit {

namespace {

WebWindow* from_data(gpointer self) {
  return static_cast<WebWindow*>(self);
}

std::vector<std::string>& allowed_origins() {
  static std::vector<std::string> origins;
  return origins;
}

void on_initialize_permissions(WebKitWebContext* context, gpointer) {
  GList* allowed = nullptr;
  for (auto& origin : allowed_origins()) {
    if (WebKitSecurityOrigin* security = webkit_security_origin_new_for_uri(origin.c_str()))
      allowed = g_list_prepend(allowed, security);
  }
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  // The list and its origins still belong to this function after the call, so both are released
  // here.
  g_list_free_full(allowed, [](gpointer origin) {
    webkit_security_origin_unref(static_cast<WebKitSecurityOrigin*>(origin));
  });
}

// What a shown notification needs once the page closes it; freed with the notification.
struct ShownNotification {
  std::string tag;
  // A copy of the window's hook, so that closing does not reach back into the window.
  std::function<void(const std::string&)> withdraw;
};

void on_notification_closed(WebKitNotification*, gpointer data) {
  auto* shown = static_cast<ShownNotification*>(data);
  if (shown->withdraw)
    shown->withdraw(shown->tag);
}

std::string next_tag() {
  static std::atomic<unsigned long long> count{0};
  return "page-notification-" + std::to_string(++count);
}

}  // namespace

void allow_page_notifications(WebKitWebContext* context, std::vector<std::string> origins) {
  // Replaces the list rather than adding to it. The handler reads it afresh at each signal and so
  // needs no user data.
  allowed_origins() = std::move(origins);
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(on_initialize_permissions), nullptr);
}

const std::vector<std::string>& notifying_origins() {
  return allowed_origins();
}

// The origin must match a list entry character for character. An empty page origin is refused even
// if the list holds an empty entry.
bool grants_notification_permission(std::string_view page_origin, FramePolicy frames,
                                    bool shows_notifications,
                                    const std::vector<std::string>& origins) {
  return shows_notifications && frames == FramePolicy::SameOrigin && !page_origin.empty() &&
         std::ranges::find(origins, page_origin) != origins.end();
}

gboolean WebWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                          gpointer self) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
    return FALSE;  // WebKit refuses what no handler grants
  WebWindow* window = from_data(self);
  if (grants_notification_permission(window->committed_origin_, window->config_.frames,
                                     static_cast<bool>(window->config_.show_page_notification),
                                     notifying_origins())) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// Always handled here, so that WebKit shows nothing of its own.
gboolean WebWindow::on_show_notification(WebKitWebView*, WebKitNotification* notification,
                                         gpointer self) {
  // The program's hook may drop the last other reference to the window while it runs.
  auto keep = from_data(self)->shared_from_this();
  if (!keep->config_.show_page_notification) {
    // The page hears `close` at once, as for a notification the user dismissed.
    webkit_notification_close(notification);
    return TRUE;
  }
  PageNotification page;
  page.tag = next_tag();
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  page.title = title ? title : "";
  page.body = body ? body : "";
  // The callback owns a reference, so the program can still call it after this handler returns.
  auto held = glib::ObjectRef<WebKitNotification>::wrap(notification);
  page.clicked = [held] { webkit_notification_clicked(held.get()); };
  // The page's close() (or a newer notification with the same tag) takes it off the desktop.
  g_signal_connect_data(
      notification, "closed", G_CALLBACK(on_notification_closed),
      new ShownNotification{page.tag, keep->config_.withdraw_page_notification},
      [](gpointer data, GClosure*) { delete static_cast<ShownNotification*>(data); },
      GConnectFlags(0));
  // Comes last: the closed handler is already connected, with its own copy of the tag, so a close
  // during the hook still reaches withdraw.
  keep->config_.show_page_notification(std::move(page));
  return TRUE;
}

}  // namespace toolkit
