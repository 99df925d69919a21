/*
 * Turns the build-time JSON texts, icons and start page into the context the toolkit runs on.
 * embedded_sources gathers the inputs, make_context reads the configuration and passes the
 * capabilities text to resolve_capabilities, whose grants it then stores. A failing step ends the
 * work with its own message, so a caller gets a complete context or an error. Parsing runs with
 * the JSON library's exceptions off, which is why results and types are tested before use.
 */
#include "program/context.h"

#include <nlohmann/json.hpp>

#include "program/embedded.h"
#include "program/server_address.h"
#include "program/web_engine_choices.h"
#include "toolkit/text.h"
#include "toolkit/url.h"

namespace zelvar {

namespace {

using nlohmann::json;

// A missing key and a value of another type give the same error, since a required field has no
// fallback.
toolkit::Result<std::string> string_field(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return toolkit::fail(std::string("configuration: \"") + key + "\" must be a string");
  }
  return it->get<std::string>();
}

// An optional string field: `fallback` when absent, an error when present with another type.
toolkit::Result<std::string> optional_string_field(const json& object, const char* key,
                                                   const char* where,
                                                   const std::string& fallback = "") {
  auto it = object.find(key);
  if (it == object.end())
    return fallback;
  // A key that is present with null also ends here: only a key that is not there at all gets the
  // fallback.
  if (!it->is_string())
    return toolkit::fail(std::string(where) + ": \"" + key + "\" must be a string");
  return it->get<std::string>();
}

// A list of strings; `where` names the list in the error.
toolkit::Result<std::vector<std::string>> string_list(const json& list, const std::string& where) {
  // Without this test a lone string would pass, because the library iterates over a scalar as if
  // it were its own single element.
  if (!list.is_array())
    return toolkit::fail(where + " must be an array of strings");
  std::vector<std::string> strings;
  for (auto& item : list) {
    if (!item.is_string())
      return toolkit::fail(where + " must be an array of strings");
    strings.push_back(item.get<std::string>());
  }
  return strings;
}

}  // namespace

ContextSources embedded_sources() {
  std::vector<toolkit::Icon> larger_icons;
  for (auto& image : embedded::larger_icons)
    larger_icons.push_back({image.rgba, image.size, image.size});
  return ContextSources{
      .config_json = embedded::config_json,
      .capabilities_json = embedded::capabilities_json,
      .manifest_json = embedded::manifest_json,
      .index_html_br = embedded::index_html_br,
      .icon_rgba = embedded::icon_rgba,
      .larger_icons = std::move(larger_icons),
      .production_server = production_server_address(),
  };
}

toolkit::Result<toolkit::Capabilities> resolve_capabilities(std::string_view capabilities_json,
                                                            std::string_view production_server) {
  // The address is checked before the groups are read, so a bad one fails even when no group uses
  // the host.
  auto production = toolkit::url::parse(production_server);
  if (!production || !production->host) {
    return toolkit::fail("invalid production server address '" + std::string(production_server) +
                         "'");
  }
  // The last argument turns exceptions off: malformed text gives a discarded value. A document
  // that is not an object fails the contains test below.
  json document = json::parse(capabilities_json, nullptr, false);
  if (document.is_discarded() || !document.contains("groups") || !document["groups"].is_array()) {
    return toolkit::fail("capabilities: \"groups\" must be an array");
  }
  toolkit::Capabilities capabilities;
  for (auto& group : document["groups"]) {
    // Both keys are tested before operator[] is used, which would insert a missing one as null.
    if (!group.is_object() || !group.contains("windows") || !group.contains("permissions"))
      return toolkit::fail("capabilities: a group needs \"windows\" and \"permissions\"");
    auto windows = string_list(group["windows"], "capabilities: \"windows\"");
    auto permissions = string_list(group["permissions"], "capabilities: \"permissions\"");
    auto origin = optional_string_field(group, "origin", "capabilities");
    TOOLKIT_TRY(windows);
    TOOLKIT_TRY(permissions);
    TOOLKIT_TRY(origin);
    // One entry for each address pattern of a remote group, or a single entry without a value for
    // any other group. A remote group without "urls" leaves this empty and so yields no grants,
    // though its permission names are still checked.
    std::vector<std::optional<std::string>> origins;
    if (*origin == "remote") {
      auto urls = string_list(group.value("urls", json::array()), "capabilities: \"urls\"");
      TOOLKIT_TRY(urls);
      for (auto& text : *urls) {
        // Only the host is filled in; the rest of the pattern comes from the capabilities text,
        // and a pattern without the placeholder stays unchanged.
        toolkit::replace_all(text, "@PRODUCTION_HOST@", *production->host);
        origins.emplace_back(text);
      }
    } else {
      origins.emplace_back(std::nullopt);
    }
    for (auto& name : *permissions) {
      // The shell's own default set is the toolkit's business; it grants no page operation.
      if (name == "core:default")
        continue;
      if (!name.starts_with("allow-")) {
        return toolkit::fail("capabilities: unknown permission '" + name + "'");
      }
      // The prefix "allow-" is six characters long: "allow-open-window" leaves "open-window",
      // which the loop turns into "open_window".
      auto command = name.substr(6);
      for (char& c : command) {
        if (c == '-')
          c = '_';
      }
      // Each permission is combined with each origin: two permissions and three patterns make six
      // grants. The window list is copied, not moved, because later grants of the group need it
      // too.
      for (auto& remote : origins) {
        capabilities.grants.push_back({.command = command, .windows = *windows, .remote = remote});
      }
    }
  }
  return capabilities;
}

toolkit::Result<toolkit::Context> make_context(const ContextSources& sources) {
  json config = json::parse(sources.config_json, nullptr, false);
  if (config.is_discarded() || !config.is_object()) {
    return toolkit::fail("configuration: not a JSON object");
  }
  toolkit::Context context;
  auto product = string_field(config, "productName");
  auto version_text = string_field(config, "version");
  auto identifier = string_field(config, "identifier");
  TOOLKIT_TRY(product);
  TOOLKIT_TRY(version_text);
  TOOLKIT_TRY(identifier);
  auto version = toolkit::parse_version(*version_text);
  if (!version)
    return std::unexpected(toolkit::Error{"configuration: " + version.error().message});
  context.product_name = *product;
  context.version_text = *version_text;
  context.version = *version;
  context.identifier = *identifier;
  context.local_scheme = kLocalScheme;
  context.local_host = kLocalHost;
  context.local_http_host = kLocalHttpHost;
  context.page_global = kPageGlobal;
  // An absent "package" reads as an empty object, so its three fields come out empty. The type
  // test is needed because a lookup in a non-object finds nothing, and a wrong type would pass for
  // absent fields.
  auto package = config.value("package", json::object());
  if (!package.is_object())
    return toolkit::fail("configuration: \"package\" must be an object");
  auto package_name = optional_string_field(package, "name", "configuration: package");
  auto description = optional_string_field(package, "description", "configuration: package");
  auto authors = optional_string_field(package, "authors", "configuration: package");
  TOOLKIT_TRY(package_name);
  TOOLKIT_TRY(description);
  TOOLKIT_TRY(authors);
  context.package_name = *package_name;
  context.description = *description;
  context.authors = *authors;
  // Handed on as raw JSON without a look at its content; with no "updater" in the configuration,
  // no entry is made.
  if (config.contains("updater"))
    context.facility_settings["updater"] = config["updater"];

  auto capabilities = resolve_capabilities(sources.capabilities_json, sources.production_server);
  TOOLKIT_TRY(capabilities);
  context.capabilities = std::move(*capabilities);
  // Set after the move above, which would otherwise overwrite it.
  context.capabilities.manifest_json = sources.manifest_json;

  context.assets = toolkit::AssetTable({{"/index.html", sources.index_html_br}});
  // The size is fixed here and not taken from the data, so the icon must hold 32 by 32 pixels,
  // 4096 bytes at four bytes each.
  context.default_icon = toolkit::Icon{sources.icon_rgba, 32, 32};
  context.larger_icons = sources.larger_icons;
  // These settings follow the server address that ZELVAR_URL can override, while the grants above
  // follow sources.production_server.
  context.web_engine = web_engine_settings();
  return context;
}

}  // namespace zelvar
