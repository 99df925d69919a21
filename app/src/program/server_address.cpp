#include "program/server_address.h"

#include <cstdlib>

namespace zelvar {

std::string_view production_server_address() {
  return ZELVAR_SERVER_URL;
}

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t length;
    char32_t code_point;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      code_point = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code_point = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code_point = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size())
      return false;
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < kSmallest[length] || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string server_address_from(std::optional<std::string_view> override_value) {
  std::string candidate(production_server_address());
  if (override_value && is_valid_utf8(*override_value) && override_value->starts_with("http")) {
    candidate = *override_value;
  }
  while (!candidate.empty() && candidate.back() == '/')
    candidate.pop_back();
  return candidate;
}

std::string server_address() {
  const char* value = std::getenv("ZELVAR_URL");
  return server_address_from(value ? std::optional<std::string_view>(value) : std::nullopt);
}

}  // namespace zelvar
