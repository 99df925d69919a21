#pragma once

#include <string>
#include <string_view>

namespace toolkit {

// Replaces every occurrence of `from` in `text` by `to`, left to right; the replacement is not
// searched again. `from` must not be empty.
inline void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace toolkit
