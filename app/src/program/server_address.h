#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvar {

// The production server address, fixed at build time: "https://" and a host, no trailing "/".
std::string_view production_server_address();

// The base address of the hosted application: ZELVAR_URL when it is valid UTF-8 starting with
// "http", otherwise the production address; every trailing "/" removed. Read afresh each call.
std::string server_address();

// The rule itself, for a given value of the override (nothing: not set).
std::string server_address_from(std::optional<std::string_view> override_value);

}  // namespace zelvar
