#include "bridge/commands.h"

#include "bridge/external_links.h"
#include "bridge/unread.h"
#include "program/server_address.h"
#include "toolkit/url.h"
#include "toolkit/utf8.h"

namespace zelvar {

namespace {

constexpr const char* kRefused = "adresse refusée";

// The URL parser strips tabs, line breaks and surrounding control characters and spaces, so
// text holding them would be checked in one form and opened in another: refuse it whole.
bool has_strippable_characters(std::string_view text) {
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r')
      return true;
  }
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  return !text.empty() && (is_c0_or_space(text.front()) || is_c0_or_space(text.back()));
}

// The notification as the desktop gets it: title and body cut to what a notification shows.
toolkit::Notification desktop_notification(std::string_view title, std::string_view body) {
  return toolkit::Notification{.title = std::string(toolkit::utf8::first_code_points(title, 120)),
                               .body = std::string(toolkit::utf8::first_code_points(body, 240))};
}

void open_external(toolkit::App& app, toolkit::Invocation& call) {
  auto text = toolkit::string_arg(call.args, "url");
  if (!text)
    return call.responder.reject(text.error().message);
  auto parsed = toolkit::url::parse(*text);
  if (has_strippable_characters(*text) || !parsed || !is_openable_scheme(parsed->scheme)) {
    return call.responder.reject(kRefused);
  }
  // The text goes to the opener exactly as the page wrote it, not the parser's form.
  if (auto opened = app.opener().open_url(*text); !opened) {
    return call.responder.reject(opened.error().message);
  }
  call.responder.resolve(nullptr);
}

void set_unread(toolkit::App& app, toolkit::Invocation& call) {
  auto count = toolkit::u32_arg(call.args, "count");
  if (!count)
    return call.responder.reject(count.error().message);
  show_unread(app, *count);
  call.responder.resolve(nullptr);
}

void notify(toolkit::App& app, toolkit::Invocation& call) {
  auto title = toolkit::string_arg(call.args, "title");
  if (!title)
    return call.responder.reject(title.error().message);
  auto body = toolkit::string_arg(call.args, "body");
  if (!body)
    return call.responder.reject(body.error().message);
  // `path` is part of the call's shape but plays no part in the notification.
  auto path = toolkit::optional_string_arg(call.args, "path");
  if (!path)
    return call.responder.reject(path.error().message);
  auto notification = desktop_notification(*title, *body);
  app.notifier().show(notification, [responder = call.responder](toolkit::Result<void> shown) {
    if (shown) {
      responder.resolve(nullptr);
    } else {
      responder.reject(shown.error().message);
    }
  });
}

}  // namespace

bool handle_command(toolkit::App& app, toolkit::Invocation& call) {
  if (call.command == "open_external") {
    open_external(app, call);
  } else if (call.command == "server_url") {
    call.responder.resolve(server_address());
  } else if (call.command == "set_unread") {
    set_unread(app, call);
  } else if (call.command == "notify") {
    notify(app, call);
  } else {
    return false;
  }
  return true;
}

void show_page_notification(toolkit::App& app, toolkit::PageNotification page) {
  auto notification = desktop_notification(page.title, page.body);
  notification.tag = std::move(page.tag);
  notification.on_action = [&app, clicked = std::move(page.clicked)](const std::string& action) {
    if (action != toolkit::kDefaultNotificationAction)
      return;
    app.notifier().activate_default();
    if (clicked)
      clicked();
  };
  // The page learns nothing of a refusal: the standard API has no answer to give it.
  app.notifier().show(notification, [](const toolkit::Result<void>&) {});
}

void withdraw_page_notification(toolkit::App& app, const std::string& tag) {
  app.notifier().withdraw(tag);
}

}  // namespace zelvar
