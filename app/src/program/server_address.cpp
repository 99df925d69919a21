/*
 * Picks the hosted application's base address, keeping the choice apart from the environment read
 * so that it can be run on a given value.
 */
#include "program/server_address.h"

#include <cstdlib>

#include "toolkit/utf8.h"

namespace zelvar {

std::string_view production_server_address() {
  return ZELVAR_SERVER_URL;
}

std::string server_address_from(std::optional<std::string_view> override_value) {
  std::string candidate(production_server_address());
  if (override_value && toolkit::utf8::is_valid(*override_value) &&
      override_value->starts_with("http")) {
    candidate = *override_value;
  }
  while (!candidate.empty() && candidate.back() == '/')
    candidate.pop_back();
  return candidate;
}

std::string server_address() {
  const char* value = std::getenv("ZELVAR_URL");
  // A null pointer must become nullopt here, as a string_view cannot be built from one.
  return server_address_from(value ? std::optional<std::string_view>(value) : std::nullopt);
}

}  // namespace zelvar
