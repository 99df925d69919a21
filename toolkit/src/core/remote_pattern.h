#pragma once

#include <functional>
#include <string_view>

#include "toolkit/error.h"

namespace toolkit {

// Compiles a remote address pattern of a grant into a test over full page addresses.
using AddressMatcher = std::function<bool(std::string_view url)>;
[[nodiscard]] Result<AddressMatcher> compile_remote_pattern(std::string_view pattern);

}  // namespace toolkit
