#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "toolkit/context.h"

namespace zelvar {

// Where the program serves its built-in pages (the start page), and the global object through
// which pages call it.
inline constexpr const char* kLocalScheme = "zelvar";
inline constexpr const char* kLocalHost = "localhost";
inline constexpr const char* kLocalHttpHost = "zelvar.localhost";
inline constexpr const char* kPageGlobal = "__ZELVAR__";

// The build-time inputs of the application context.
struct ContextSources {
  std::string_view config_json;
  std::string_view capabilities_json;
  std::string_view manifest_json;
  std::span<const std::uint8_t> index_html_br;
  std::span<const std::uint8_t> icon_rgba;
  std::vector<toolkit::Icon> larger_icons;
  std::string_view production_server;
};

// The sources compiled into this program.
ContextSources embedded_sources();

// Builds the read-only application context. Fails when the configuration does not read: a
// missing field, a version that is not a semantic version, a permission that names nothing.
[[nodiscard]] toolkit::Result<toolkit::Context> make_context(const ContextSources& sources);

// Resolves the permission groups into grants: "allow-<command>" grants the command (with '-'
// read as '_'); a remote group grants it for each of its address patterns.
[[nodiscard]] toolkit::Result<toolkit::Capabilities> resolve_capabilities(
    std::string_view capabilities_json, std::string_view production_server);

}  // namespace zelvar
