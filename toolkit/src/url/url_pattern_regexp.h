#pragma once

// The regular expressions of URL patterns. Patterns write them in JavaScript's syntax, which
// browsers compile with the "v" flag; here they are matched with RE2, whose time grows linearly
// with the input and which never recurses per input character, so no address and no pattern can
// stall or crash the matcher. RE2 has no lookaround and no backreferences (the constructs that
// make matching exponential), so patterns using them are refused when they are created.

#include <expected>
#include <string>
#include <string_view>

#include "toolkit/error.h"

namespace toolkit::url::detail {

// Rewrites `regexp`, in JavaScript's syntax, in RE2's syntax with the same meaning, or says
// what cannot be matched that way: lookaround, backreferences, named groups, and what the "v"
// flag rejects (unknown escapes such as "\m", a lone '{', an unescaped '(' in a class...).
// Classes with set operations ("[\w--\d]") are evaluated to plain classes; with
// `ignore_case` they are refused.
[[nodiscard]] std::expected<std::string, Error> to_re2_syntax(std::string_view regexp,
                                                              bool ignore_case);

}  // namespace toolkit::url::detail
