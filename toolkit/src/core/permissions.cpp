/*
 * Decides whether a page in a given window may run a command. Creation turns the grants into
 * entries with their address patterns already compiled, and check then walks those entries for one
 * that fits command, window and page together. Without such an entry the command is refused.
 */
#include "toolkit/permissions.h"

#include "remote_pattern.h"
#include "toolkit/url.h"

namespace toolkit {

struct PermissionChecker::Compiled {
  struct Entry {
    std::string command;
    std::vector<std::string> windows;
    std::optional<AddressMatcher> remote;  // nothing: local pages
  };
  std::vector<Entry> entries;
  std::string local_scheme;
};

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point for the last '*'.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching resumes just after it.
      // With "ma*n" on "main", the star first takes nothing, 'n' fails against 'i', the star takes
      // 'i', and 'n' then matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  // Stars left over at the end may stand for nothing, so "main*" accepts "main".
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

Result<PermissionChecker> PermissionChecker::create(const Capabilities& capabilities,
                                                    std::string local_scheme) {
  auto compiled = std::make_shared<Compiled>();
  compiled->local_scheme = std::move(local_scheme);
  for (auto& grant : capabilities.grants) {
    Compiled::Entry entry{.command = grant.command, .windows = grant.windows, .remote = {}};
    if (grant.remote) {
      auto matcher = compile_remote_pattern(*grant.remote);
      if (!matcher) {
        // One bad pattern fails the whole creation, so no checker exists with a grant silently
        // left out.
        return fail("invalid address pattern '" + *grant.remote + "': " + matcher.error().message);
      }
      entry.remote = std::move(*matcher);
    }
    compiled->entries.push_back(std::move(entry));
  }
  PermissionChecker checker;
  checker.compiled_ = std::move(compiled);
  return checker;
}

Result<void> PermissionChecker::check(std::string_view command, std::string_view window_label,
                                      std::string_view page_url) const {
  auto parsed = url::parse(page_url);
  bool local = parsed && parsed->scheme == compiled_->local_scheme;
  for (auto& entry : compiled_->entries) {
    if (entry.command != command)
      continue;
    bool window_matches = false;
    for (auto& pattern : entry.windows) {
      if (glob_match(pattern, window_label))
        window_matches = true;
    }
    if (!window_matches)
      continue;
    // An entry with a remote pattern never applies to a local page, even if the pattern would
    // match its address. An address that does not parse counts as not local.
    bool origin_matches = entry.remote ? (!local && (*entry.remote)(page_url)) : local;
    if (origin_matches)
      return {};
  }
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace toolkit
