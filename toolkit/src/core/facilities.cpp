/*
 * Builds two facilities that pages can call, one for showing notifications and one for opening
 * addresses. Each factory fills a table of named operations and then generates the page script
 * from those same names, so the script has to be built after the last operation is added. In the
 * page, a generated function calls z.core.invoke with "namespace.operation"; the handler
 * registered here under that operation takes the call and answers through its responder, for bad
 * arguments too.
 */
#include "toolkit/facilities.h"

#include "toolkit/app.h"

namespace toolkit {

namespace {

std::vector<std::string> operation_names(const Facility& facility) {
  std::vector<std::string> names;
  for (auto& [name, handler] : facility.operations)
    names.push_back(name);
  return names;
}

// The standard link handler: in the bubbling phase, after the page's own listeners, a plain
// main-button click on an http(s)/mailto/tel link that asks for a new window (target _blank, or
// Ctrl/Shift held) goes to the opener instead. A link on the page's own origin is left to the
// window, which opens its own new windows for it (WindowConfig::new_window).
constexpr std::string_view kOpenerLinkHandler = R"JS(
(function () {
  var z = window.@PAGE_GLOBAL@;
  if (!z || !z.opener) return;
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var path = typeof event.composedPath === "function" ? event.composedPath() : [];
    var link = null;
    for (var i = 0; i < path.length; i++) {
      if (path[i] && path[i].tagName === "A") { link = path[i]; break; }
    }
    if (!link || !link.href) return;
    var wantsNewWindow = link.target === "_blank" || event.ctrlKey || event.shiftKey;
    var protocols = ["http:", "https:", "mailto:", "tel:"];
    if (!wantsNewWindow || protocols.indexOf(link.protocol) < 0) return;
    if (link.origin === location.origin) return;
    event.preventDefault();
    z.opener.open_url({ url: link.href });
  });
})();
)JS";

}  // namespace

// For page_namespace "opener" and operation "open_url" the loop writes a function ns.open_url that
// invokes "opener.open_url" with its arguments, or with an empty object when called without any.
// Both names are pasted in unescaped, so they must be plain JavaScript identifiers. The object is
// attached to z only after it has been filled.
std::string namespace_script(std::string_view page_namespace,
                             const std::vector<std::string>& operations) {
  std::string script =
      "(function () {\n  var z = window.@PAGE_GLOBAL@;\n  if (!z) return;\n  var ns = {};\n";
  for (auto& operation : operations) {
    script.append("  ns.").append(operation);
    script.append(" = function (args) { return z.core.invoke(\"").append(page_namespace);
    script.append(".").append(operation).append("\", args || {}); };\n");
  }
  script += "  z." + std::string(page_namespace) + " = ns;\n})();\n";
  return script;
}

Facility notification_facility() {
  Facility facility{.name = "notification", .page_namespace = "notification"};
  facility.operations["notify"] = [](App& app, Invocation& call) {
    auto title = string_arg(call.args, "title");
    if (!title) {
      call.responder.reject(title.error().message);
      return true;
    }
    // A missing body is not an error: only a failed result is rejected here, and an absent value
    // is shown as empty text.
    auto body = optional_string_arg(call.args, "body");
    if (!body) {
      call.responder.reject(body.error().message);
      return true;
    }
    // The callback holds its own copy of the responder, so it can answer with the notifier's
    // result without relying on `call`, which belongs to the caller.
    app.notifier().show({.title = *title, .body = body->value_or("")},
                        [responder = call.responder](Result<void> shown) {
                          if (shown) {
                            responder.resolve(nullptr);
                          } else {
                            responder.reject(shown.error().message);
                          }
                        });
    return true;
  };
  facility.operations["is_permission_granted"] = [](App&, Invocation& call) {
    call.responder.resolve(true);
    return true;
  };
  facility.page_script = namespace_script(facility.page_namespace, operation_names(facility));
  return facility;
}

Facility opener_facility() {
  Facility facility{.name = "opener", .page_namespace = "opener"};
  facility.operations["open_url"] = [](App& app, Invocation& call) {
    auto url = string_arg(call.args, "url");
    if (!url) {
      call.responder.reject(url.error().message);
      return true;
    }
    if (auto opened = app.opener().open_url(*url); !opened) {
      call.responder.reject(opened.error().message);
    } else {
      call.responder.resolve(nullptr);
    }
    return true;
  };
  // The namespace script has to come first: the link handler returns without adding its listener
  // when z.opener does not exist yet.
  facility.page_script = namespace_script(facility.page_namespace, operation_names(facility)) +
                         std::string(kOpenerLinkHandler);
  return facility;
}

}  // namespace toolkit
