// A call posted by a page to the bridge, checked as the window checks it: the call's shape, its
// page against the origin the window shows, then the grants that ship with the program.
//
// Input: the posted call (JSON text), then optionally a NUL byte and the address of the page
// the window last committed (the production server's address when absent).
// Properties: nothing crashes on any call; a call passes the window's check only from the page
// origin the window shows; a call the shipped grants allow comes from a granted origin (the
// program's local pages, the production server, the development server) and names a command
// granted there; and any arguments go back in an answer that reads to the same value.

#include <cstdint>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "page_bridge.h"
#include "program/context.h"
#include "program/embedded.h"
#include "program/server_address.h"
#include "toolkit/app.h"
#include "toolkit/permissions.h"
#include "toolkit/url.h"

namespace {

// What the shipped grants are meant to allow, written out independently of how they are
// resolved: every command from the local pages, all but "server_url" from the two servers.
const std::set<std::string> kLocalCommands = {"notify", "open_external", "server_url",
                                              "set_unread"};
const std::set<std::string> kRemoteCommands = {"notify", "open_external", "set_unread"};

std::string production_origin() {
  return toolkit::url::parse(zelvar::production_server_address())->origin();
}

const toolkit::PermissionChecker& shipped_grants() {
  static const toolkit::PermissionChecker checker = [] {
    auto capabilities = zelvar::resolve_capabilities(zelvar::embedded::capabilities_json,
                                                     zelvar::production_server_address());
    fuzz::check(capabilities.has_value(), "the shipped capabilities resolve");
    auto created = toolkit::PermissionChecker::create(*capabilities, zelvar::kLocalScheme);
    fuzz::check(created.has_value(), "the shipped grants compile");
    return *created;
  }();
  return checker;
}

void check_grants(const toolkit::BridgeCall& call) {
  auto page = toolkit::url::parse(call.page_url);
  for (const char* window : {"main", "other", ""}) {
    if (!shipped_grants().check(call.command, window, call.page_url))
      continue;
    fuzz::check(std::string_view(window) == "main", "only the main window is granted anything",
                window);
    fuzz::check(page.has_value(), "an allowed call comes from a real address", call.page_url);
    if (page->scheme == zelvar::kLocalScheme) {
      fuzz::check(kLocalCommands.contains(call.command),
                  "a local page calls only what the local pages are granted", call.command);
      continue;
    }
    auto origin = page->origin();
    fuzz::check(origin == production_origin() || origin == "http://localhost:3100",
                "an allowed call comes from a granted origin", call.page_url);
    fuzz::check(kRemoteCommands.contains(call.command),
                "a server page calls only what the servers are granted", call.command);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = fuzz::fields(data, size);
  auto call = toolkit::parse_bridge_call(parts[0]);
  if (!call)
    return 0;
  fuzz::check(!call->command.empty(), "a call names a command");

  std::string committed_page =
      parts.size() > 1 ? std::string(parts[1]) : std::string(zelvar::production_server_address());
  auto committed_origin = toolkit::page_origin(committed_page, zelvar::kLocalScheme);
  if (toolkit::check_call_origin(*call, committed_origin, zelvar::kLocalScheme)) {
    fuzz::check(!committed_origin.empty(), "no call passes for a page without an origin",
                committed_page);
    fuzz::check(toolkit::page_origin(call->page_url, zelvar::kLocalScheme) == committed_origin,
                "a call passes only from the origin the window shows", call->page_url);
  }
  check_grants(*call);

  auto answer = nlohmann::json::parse(toolkit::encode_bridge_answer(true, call->args), nullptr,
                                      /*allow_exceptions=*/false);
  fuzz::check(!answer.is_discarded() && answer["ok"] == true && answer["value"] == call->args,
              "the arguments go back in an answer that reads to the same value");
  return 0;
}
