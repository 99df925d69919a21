#pragma once

// Loading of the web-platform-tests data files under tests/data/wpt.

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace zelvar::test {

// The files are meant for JavaScript, whose strings may hold unpaired surrogates; the
// browser APIs turn those into U+FFFD before parsing (USVString). The JSON reader rejects them,
// so each unpaired "\uD8xx".."\uDFxx" escape is rewritten to "\uFFFD" first.
inline std::string replace_lone_surrogate_escapes(const std::string& text) {
  auto escape_at = [&](size_t i) -> int {  // value of a "\uXXXX" escape at i, or -1
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u')
      return -1;
    return std::stoi(text.substr(i + 2, 4), nullptr, 16);
  };
  auto is_high = [](int v) { return v >= 0xD800 && v <= 0xDBFF; };
  auto is_low = [](int v) { return v >= 0xDC00 && v <= 0xDFFF; };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    int value = escape_at(i);
    if (value < 0) {  // some other escape: copy it whole so "\\u" is not misread
      out += text.substr(i, 2);
      ++i;
      continue;
    }
    if (is_high(value) && is_low(escape_at(i + 6))) {
      out += text.substr(i, 12);
      i += 11;
    } else if (is_high(value) || is_low(value)) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out += text.substr(i, 6);
      i += 5;
    }
  }
  return out;
}

inline nlohmann::json load_wpt_json(const std::string& file_name) {
  std::ifstream in(std::string(ZELVAR_SOURCE_DIR) + "/tests/data/wpt/" + file_name);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogate_escapes(text.str()));
}

}  // namespace zelvar::test
