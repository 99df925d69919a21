#pragma once

// What every harness shares: splitting one fuzz input into fields, and stopping the run when a
// property of the code under test does not hold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The input as text, cut at every NUL byte: "a\0b" gives {"a", "b"}, "" gives {""}. Harnesses
// whose parser takes several strings read them from these fields, so seeds stay readable.
inline std::vector<std::string_view> fields(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (;;) {
    auto nul = text.find('\0');
    parts.push_back(text.substr(0, nul));
    if (nul == std::string_view::npos)
      return parts;
    text.remove_prefix(nul + 1);
  }
}

inline std::string_view field(const std::vector<std::string_view>& parts, std::size_t index) {
  return index < parts.size() ? parts[index] : std::string_view();
}

// Ends the run with the property that failed: libFuzzer keeps the input as a crash artifact.
inline void check(bool holds, const char* property, std::string_view detail = {}) {
  if (holds)
    return;
  std::fprintf(stderr, "\nproperty does not hold: %s\n", property);
  if (!detail.empty())
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace fuzz
