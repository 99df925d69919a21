#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/error.h"

namespace toolkit {

// Permission to call one command or facility operation from some windows and one origin.
struct Grant {
  std::string command;               // "set_unread", "opener.open_url", ...
  std::vector<std::string> windows;  // glob patterns over window labels
  // Nothing: the built-in local pages. Otherwise a URL pattern (constructor-string syntax)
  // matched against the full address of the calling page.
  std::optional<std::string> remote;
};

// The resolved permission data: only these grants decide. Manifests are kept for reference.
struct Capabilities {
  std::vector<Grant> grants;
  std::string manifest_json;  // readable reference data, not consulted by the check
};

// The compiled form of Capabilities, built once when the shell is built.
class PermissionChecker {
 public:
  // Fails when a window or address pattern does not parse.
  [[nodiscard]] static Result<PermissionChecker> create(const Capabilities& capabilities,
                                                        std::string local_scheme);

  // Allowed, or the error "Command {} not allowed by ACL".
  [[nodiscard]] Result<void> check(std::string_view command, std::string_view window_label,
                                   std::string_view page_url) const;

  struct Compiled;

 private:
  std::shared_ptr<const Compiled> compiled_;
};

// Glob match of a window label ('*' any run, '?' one character).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace toolkit
