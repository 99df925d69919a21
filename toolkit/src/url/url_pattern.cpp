#include "toolkit/url_pattern.h"

#include <array>
#include <memory>
#include <vector>

#include <re2/re2.h>

#include "parser.h"
#include "text.h"
#include "toolkit/utf8.h"
#include "url_pattern_internal.h"
#include "url_pattern_regexp.h"

namespace toolkit::url {

namespace detail {

namespace {

const PatternOptions kDefaultOptions{};
const PatternOptions kHostnameOptions{.delimiter = ".", .prefix = ""};

bool hostname_pattern_is_ipv6(std::string_view pattern) {
  if (pattern.size() < 2)
    return false;
  return pattern[0] == '[' || ((pattern[0] == '{' || pattern[0] == '\\') && pattern[1] == '[');
}

bool is_default_port_of(std::string_view port, std::string_view protocol) {
  auto default_port_number = default_port(protocol);
  return default_port_number && port == std::to_string(*default_port_number);
}

std::expected<UrlPattern, Error> create_from_init(const UrlPatternInit& init,
                                                  UrlPatternOptions options) {
  auto processed = process_init(init, InitType::pattern, UrlPatternInit{});
  TOOLKIT_TRY(processed);
  UrlPatternInit& p = *processed;
  for (auto* component : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                          &p.search, &p.hash}) {
    if (!*component)
      *component = "*";
  }
  if (is_special_scheme(*p.protocol) && is_default_port_of(*p.port, *p.protocol))
    p.port = "";

  PatternOptions compile_options{.delimiter = "", .prefix = "", .ignore_case = options.ignore_case};
  PatternOptions path_options{.delimiter = "/", .prefix = "/", .ignore_case = options.ignore_case};
  UrlPattern pattern;
  struct Step {
    UrlPatternComponent& out;
    const std::string& input;
    EncodingCallback encode;
    const PatternOptions& options;
  };
  bool ipv6 = hostname_pattern_is_ipv6(*p.hostname);
  const std::array<Step, 5> authority_steps = {{
      {pattern.protocol, *p.protocol, canonicalize_protocol, kDefaultOptions},
      {pattern.username, *p.username, canonicalize_username, kDefaultOptions},
      {pattern.password, *p.password, canonicalize_password, kDefaultOptions},
      {pattern.hostname, *p.hostname, ipv6 ? canonicalize_ipv6_hostname : canonicalize_hostname,
       kHostnameOptions},
      {pattern.port, *p.port, canonicalize_port, kDefaultOptions},
  }};
  for (const Step& step : authority_steps) {
    auto compiled = compile_component(step.input, step.encode, step.options);
    TOOLKIT_TRY(compiled);
    step.out = std::move(*compiled);
  }
  // Paths of special schemes are split into '/' segments; other paths are opaque text.
  bool special = protocol_component_matches_special_scheme(pattern.protocol);
  const std::array<Step, 3> rest_steps = {{
      {pattern.pathname, *p.pathname,
       special ? canonicalize_pathname : canonicalize_opaque_pathname,
       special ? path_options : compile_options},
      {pattern.search, *p.search, canonicalize_search, compile_options},
      {pattern.hash, *p.hash, canonicalize_hash, compile_options},
  }};
  for (const Step& step : rest_steps) {
    auto compiled = compile_component(step.input, step.encode, step.options);
    TOOLKIT_TRY(compiled);
    step.out = std::move(*compiled);
  }
  return pattern;
}

struct Components {
  std::string protocol, username, password, hostname, port, pathname, search, hash;
};

Components components_of(const Url& url) {
  return Components{
      url.scheme,        url.username, url.password,           url.host.value_or(""),
      url.port_string(), url.path,     url.query.value_or(""), url.fragment.value_or("")};
}

std::optional<UrlPatternComponentResult> match_component(const UrlPatternComponent& component,
                                                         const std::string& input) {
  // One slot for the whole match, then one per group; a group that took no part in the match
  // is left without data.
  std::vector<re2::StringPiece> groups(component.group_names.size() + 1);
  if (!component.regex->Match(input, 0, input.size(), RE2::UNANCHORED, groups.data(),
                              int(groups.size()))) {
    return std::nullopt;
  }
  UrlPatternComponentResult result{.input = input, .groups = {}};
  for (size_t i = 0; i < component.group_names.size(); ++i) {
    std::optional<std::string> value;
    const re2::StringPiece& group = groups[i + 1];
    bool skipped = group.empty() && component.group_skips_empty[i];
    if (group.data() != nullptr && !skipped)
      value.emplace(group.data(), group.size());
    result.groups.emplace_back(component.group_names[i], std::move(value));
  }
  return result;
}

std::optional<UrlPatternResult> match_components(const UrlPattern& pattern,
                                                 const Components& input) {
  UrlPatternResult result;
  const std::array<
      std::tuple<const UrlPatternComponent&, const std::string&, UrlPatternComponentResult&>, 8>
      steps = {{
          {pattern.protocol, input.protocol, result.protocol},
          {pattern.username, input.username, result.username},
          {pattern.password, input.password, result.password},
          {pattern.hostname, input.hostname, result.hostname},
          {pattern.port, input.port, result.port},
          {pattern.pathname, input.pathname, result.pathname},
          {pattern.search, input.search, result.search},
          {pattern.hash, input.hash, result.hash},
      }};
  for (const auto& [component, value, out] : steps) {
    auto matched = match_component(component, value);
    if (!matched)
      return std::nullopt;
    out = std::move(*matched);
  }
  return result;
}

}  // namespace

std::expected<UrlPatternComponent, Error> compile_component(std::string_view input,
                                                            EncodingCallback encode,
                                                            const PatternOptions& options) {
  auto parts = parse_pattern_string(utf8::to_code_points(input), options, encode);
  TOOLKIT_TRY(parts);
  // The pattern's own expressions are checked one by one, so that an error names the one at
  // fault, and the generated expression (which embeds them) is then rewritten as a whole.
  for (const Part& part : *parts) {
    if (part.type != PartType::regexp)
      continue;
    if (auto checked = to_re2_syntax(part.value, options.ignore_case); !checked) {
      return std::unexpected(
          Error{concat({"regular expression '", part.value, "': ", checked.error().message})});
    }
  }
  RegexAndNames generated = generate_regular_expression(*parts, options);
  auto translated = to_re2_syntax(generated.regex, options.ignore_case);
  if (!translated) {
    return std::unexpected(Error{concat(
        {"unsupported regular expression '", generated.regex, "': ", translated.error().message})});
  }
  RE2::Options re2_options;
  re2_options.set_log_errors(false);
  re2_options.set_case_sensitive(!options.ignore_case);
  auto regex = std::make_shared<const RE2>(*translated, re2_options);
  // RE2 refuses what it cannot match in linear time and programs beyond its memory budget.
  if (!regex->ok()) {
    return std::unexpected(Error{
        concat({"unsupported regular expression '", generated.regex, "': ", regex->error()})});
  }
  if (size_t(regex->NumberOfCapturingGroups()) != generated.names.size()) {
    return std::unexpected(
        Error{concat({"regular expression '", generated.regex, "': unexpected groups"})});
  }
  UrlPatternComponent component;
  component.regex = std::move(regex);
  component.pattern = generate_pattern_string(*parts, options);
  component.group_names = std::move(generated.names);
  for (const Part& part : *parts) {
    if (part.type == PartType::fixed_text)
      continue;
    component.group_skips_empty.push_back(part.modifier == PartModifier::optional &&
                                          part.prefix.empty() && part.suffix.empty());
    if (part.type == PartType::regexp)
      component.has_regexp_groups = true;
  }
  return component;
}

bool protocol_component_matches_special_scheme(const UrlPatternComponent& protocol) {
  for (const char* scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
    if (RE2::PartialMatch(scheme, *protocol.regex))
      return true;
  }
  return false;
}

}  // namespace detail

namespace {

UrlPatternInit valid_utf8(const UrlPatternInit& init) {
  UrlPatternInit out = init;
  for (auto* value : {&out.protocol, &out.username, &out.password, &out.hostname, &out.port,
                      &out.pathname, &out.search, &out.hash, &out.base_url}) {
    if (*value)
      **value = utf8::make_valid(**value);
  }
  return out;
}

}  // namespace

std::expected<UrlPattern, Error> create_url_pattern(std::string_view pattern,
                                                    std::optional<std::string_view> base_url,
                                                    UrlPatternOptions options) {
  auto init = detail::parse_constructor_string(utf8::make_valid(pattern));
  TOOLKIT_TRY(init);
  if (!base_url && !init->protocol) {
    return std::unexpected(
        Error{detail::concat({"relative pattern '", pattern, "' without base"})});
  }
  if (base_url)
    init->base_url = utf8::make_valid(*base_url);
  return detail::create_from_init(*init, options);
}

std::expected<UrlPattern, Error> create_url_pattern(const UrlPatternInit& init,
                                                    UrlPatternOptions options) {
  return detail::create_from_init(valid_utf8(init), options);
}

std::optional<UrlPatternResult> exec(const UrlPattern& pattern, std::string_view url,
                                     std::optional<std::string_view> base_url) {
  std::optional<Url> base;
  if (base_url) {
    auto parsed_base = parse(*base_url);
    if (!parsed_base)
      return std::nullopt;
    base = std::move(*parsed_base);
  }
  auto parsed = parse(url, base ? &*base : nullptr);
  if (!parsed)
    return std::nullopt;
  return detail::match_components(pattern, detail::components_of(*parsed));
}

std::optional<UrlPatternResult> exec(const UrlPattern& pattern, const Url& url) {
  return detail::match_components(pattern, detail::components_of(url));
}

std::optional<UrlPatternResult> exec(const UrlPattern& pattern, const UrlPatternInit& input) {
  const UrlPatternInit empty{"", "", "", "", "", "", "", "", std::nullopt};
  auto processed = detail::process_init(valid_utf8(input), detail::InitType::url, empty);
  if (!processed)
    return std::nullopt;  // an input that cannot be a URL matches nothing
  const UrlPatternInit& p = *processed;
  return detail::match_components(
      pattern, detail::Components{*p.protocol, *p.username, *p.password, *p.hostname, *p.port,
                                  *p.pathname, *p.search, *p.hash});
}

bool test(const UrlPattern& pattern, std::string_view url,
          std::optional<std::string_view> base_url) {
  return exec(pattern, url, base_url).has_value();
}

bool test(const UrlPattern& pattern, const Url& url) {
  return exec(pattern, url).has_value();
}

bool test(const UrlPattern& pattern, const UrlPatternInit& input) {
  return exec(pattern, input).has_value();
}

bool has_regexp_groups(const UrlPattern& pattern) {
  for (const auto* component :
       {&pattern.protocol, &pattern.username, &pattern.password, &pattern.hostname, &pattern.port,
        &pattern.pathname, &pattern.search, &pattern.hash}) {
    if (component->has_regexp_groups)
      return true;
  }
  return false;
}

std::expected<UrlPattern, Error> parse_remote_pattern(std::string_view pattern) {
  auto init = detail::parse_constructor_string(utf8::make_valid(pattern));
  TOOLKIT_TRY(init);
  if (!init->protocol) {
    return std::unexpected(
        Error{detail::concat({"address pattern '", pattern, "' must start with a scheme"})});
  }
  auto any_if_empty = [](std::optional<std::string>& component, bool slash_too = false) {
    if (!component || component->empty() || (slash_too && *component == "/"))
      component.emplace(1, '*');
  };
  any_if_empty(init->search);
  any_if_empty(init->hash);
  any_if_empty(init->pathname, true);
  return detail::create_from_init(*init, {});
}

}  // namespace toolkit::url
