#include "bridge/external_links.h"

#include <array>
#include <string>

#include "program/context.h"
#include "program/server_address.h"
#include "toolkit/url.h"

namespace zelvar {

namespace {

// Runs once at the start of every top-level document, inside its own function so that it
// leaves nothing behind but the replaced window.open. Clicks are caught in the capture phase,
// before the page's own listeners.
constexpr std::string_view kLinkRoutingScript = R"JS(
(function () {
  var inside = function (address) {
    try {
      return new URL(address, location.href).origin === location.origin;
    } catch (e) {
      return true;
    }
  };
  // Windows without page commands (those a page opens) have no invoke: their links take the
  // ordinary way, past the navigation filter.
  var bridged = function () {
    return typeof window.__ZELVAR__?.core?.invoke === "function";
  };
  var external = function (address) {
    window.__ZELVAR__?.core?.invoke?.("open_external", { url: new URL(address, location.href).href });
  };
  document.addEventListener("click", function (event) {
    var target = event.target;
    var link = target && typeof target.closest === "function" ? target.closest("a[href]") : null;
    if (!link || inside(link.href) || link.protocol === "javascript:" || !bridged()) return;
    event.preventDefault();
    external(link.href);
  }, true);
  var open = window.open;
  window.open = function (address, ...rest) {
    if (address && !inside(String(address)) && bridged()) {
      external(String(address));
      return null;
    }
    return open.call(window, address, ...rest);
  };
})();
)JS";

constexpr std::array<std::string_view, 5> kOpenableSchemes = {"http", "https", "mailto", "tel",
                                                              "whatsapp"};

}  // namespace

std::string_view link_routing_script() {
  return kLinkRoutingScript;
}

bool is_openable_scheme(std::string_view scheme) {
  for (auto allowed : kOpenableSchemes) {
    if (scheme == allowed)
      return true;
  }
  return false;
}

NavigationVerdict judge_navigation(const toolkit::Navigation& navigation, std::string_view server) {
  auto target = toolkit::url::parse(navigation.url);
  if (!target)
    return NavigationVerdict::Drop;
  if (target->scheme == kLocalScheme || target->scheme == "about")
    return NavigationVerdict::Stay;
  // Built-in pages served over http have this one origin: another scheme or port on the same
  // host, or a name under it, may be anyone's server on the loopback.
  if (auto local = toolkit::url::parse(std::string("http://") + kLocalHttpHost + "/");
      local && toolkit::url::same_origin(*target, *local)) {
    return NavigationVerdict::Stay;
  }
  // An unparsable server address matches nothing: everything else leaves the window.
  if (auto parsed = toolkit::url::parse(server);
      parsed && toolkit::url::same_origin(*target, *parsed)) {
    return NavigationVerdict::Stay;
  }
  // Only the schemes that open_external accepts go to the system opener: a page must not be
  // able to launch file:, smb: or other handlers.
  if (!is_openable_scheme(target->scheme))
    return NavigationVerdict::Drop;
  // A new window is not the top frame: without the user's click, a script is asking.
  if (navigation.new_window && !navigation.user_gesture)
    return NavigationVerdict::Drop;
  return NavigationVerdict::OpenOutside;
}

bool allow_navigation(toolkit::App& app, const toolkit::Navigation& navigation) {
  switch (judge_navigation(navigation, server_address())) {
    case NavigationVerdict::Stay:
      return true;
    case NavigationVerdict::OpenOutside:
      // The address as the URL parser writes it out; a failed launch still cancels.
      if (auto target = toolkit::url::parse(navigation.url))
        (void)app.opener().open_url(target->href());
      return false;
    case NavigationVerdict::Drop:
      return false;
  }
  return false;
}

}  // namespace zelvar
