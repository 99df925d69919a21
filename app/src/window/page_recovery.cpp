#include "window/page_recovery.h"

#include <algorithm>

#include "program/context.h"
#include "program/records.h"
#include "program/server_address.h"
#include "toolkit/url.h"
#include "window/main_window.h"

namespace zelvar {

namespace {

constexpr std::string_view kStartPage = "index.html";

std::string_view view_name(StartPageView view) {
  switch (view) {
    case StartPageView::Offline:
      return "offline";
    case StartPageView::Certificate:
      return "certificate";
    case StartPageView::Crash:
      return "crash";
  }
  return "offline";
}

// Every byte but the unreserved ones escaped, so the address comes back whole as one
// query value.
std::string escape_query_value(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0x0F];
    }
  }
  return escaped;
}

// The program's recovery record, made here when the program was built without one; every use
// goes through here and ends the process when it comes from another thread.
std::shared_ptr<PageRecovery> recovery(toolkit::App& app) {
  auto record = app.state<PageRecovery>();
  if (!record) {
    record = std::make_shared<PageRecovery>();
    app.states().add<PageRecovery>(record);
  }
  record->thread.check("PageRecovery");
  return record;
}

// Loads the start page on `view` in the main window, after the signal being handled has
// returned: WebKit is still inside the failed load when it reports it.
void show_start_page(toolkit::App& app, StartPageView view, const std::string& return_to) {
  recovery(app)->return_to = return_to;
  app.post([&app, address = start_page_address(view, return_to)] {
    if (auto window = app.window(kMainWindowLabel)) {
      // A refused load leaves the page as it is; nothing better can be shown.
      (void)window->navigate(address);
    }
  });
}

void on_page_process_end(toolkit::App& app, toolkit::Window& window) {
  auto shown = window.url().value_or("");
  auto server = server_address();
  if (note_page_end(recovery(app)->crashes, std::chrono::steady_clock::now()) ==
      AfterCrash::ShowCrashView) {
    auto on_server = address_on_server(shown, server);
    show_start_page(
        app, StartPageView::Crash,
        on_server ? *on_server : (shows_start_page(shown) ? recovery(app)->return_to : ""));
    return;
  }
  auto address = shown.empty() ? std::string(kStartPage) : shown;
  app.post([&app, address] {
    if (auto window = app.window(kMainWindowLabel))
      (void)window->navigate(address);  // a refused load leaves the window as it is
  });
}

void on_load_failure(toolkit::App& app, toolkit::Window& window,
                     const toolkit::WindowEvent& event) {
  auto server = server_address();
  auto failed = address_on_server(event.url, server);
  if (!failed)
    return;  // another site's trouble is its own; WebKit says so in the window
  auto view = event.load_failure == toolkit::LoadFailure::Certificate ? StartPageView::Certificate
                                                                      : StartPageView::Offline;
  if (event.top_level) {
    if (event.cancel)
      event.cancel->cancel();
    show_start_page(app, view, *failed);
    return;
  }
  // The start page's probe met a certificate it cannot tell from a network failure by
  // itself; the window tells it. Elsewhere a page's resources are the page's business.
  if (view == StartPageView::Certificate && shows_start_page(window.url().value_or("")))
    show_start_page(app, view, recovery(app)->return_to);
}

}  // namespace

AfterCrash note_page_end(CrashHistory& history, std::chrono::steady_clock::time_point now) {
  std::erase_if(history.ends, [now](auto end) { return now - end >= kCrashSpan; });
  history.ends.push_back(now);
  return history.ends.size() >= kCrashLimit ? AfterCrash::ShowCrashView : AfterCrash::Reload;
}

std::string start_page_address(StartPageView view, std::string_view return_to) {
  std::string address = std::string(kStartPage) + "?view=" + std::string(view_name(view));
  if (!return_to.empty())
    address += "&return=" + escape_query_value(return_to);
  return address;
}

std::optional<std::string> address_on_server(std::string_view url, std::string_view server) {
  auto target = toolkit::url::parse(url);
  auto home = toolkit::url::parse(server);
  if (!target || !home || (target->scheme != "http" && target->scheme != "https"))
    return std::nullopt;
  if (!toolkit::url::same_origin(*target, *home))
    return std::nullopt;
  return target->href();
}

bool shows_start_page(std::string_view url) {
  auto page = toolkit::url::parse(url);
  return page && page->scheme == kLocalScheme && page->hostname() == kLocalHost &&
         page->pathname() == "/" + std::string(kStartPage);
}

void on_main_page_event(toolkit::App& app, const toolkit::WindowEvent& event) {
  auto window = app.window(kMainWindowLabel);
  if (!window)
    return;
  if (event.kind == toolkit::WindowEventKind::WebProcessEnded)
    on_page_process_end(app, *window);
  else if (event.kind == toolkit::WindowEventKind::LoadFailed)
    on_load_failure(app, *window, event);
}

void quit_when_page_agrees(toolkit::App& app, std::function<void()> quit) {
  auto window = app.window(kMainWindowLabel);
  if (!window) {
    quit();
    return;
  }
  window->close_page_then(std::move(quit));
}

}  // namespace zelvar
