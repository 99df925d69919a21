// Domain to ASCII. ASCII domains are only lower-cased (browsers do the same, for
// compatibility); anything else goes through libidn2's UTS #46 processing.

#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "host.h"
#include "text.h"

namespace toolkit::url::detail {

namespace {

struct FreeWithIdn2 {
  void operator()(char* p) const { idn2_free(p); }
};

// UTS #46 ToASCII of one label, non-transitional, without the STD3 ASCII rules.
std::expected<std::string, ParseError> label_to_ascii(std::string label) {
  // Unicode 15.1 maps U+1E9E (capital sharp s) to U+00DF, which non-transitional processing
  // keeps; libidn2's older table still maps it to "ss".
  constexpr std::string_view kCapitalSharpS = "\xE1\xBA\x9E", kSharpS = "\xC3\x9F";
  if (label.find(kCapitalSharpS) != std::string::npos) {
    std::string mapped;
    for (size_t i = 0; i < label.size();) {
      bool capital = std::string_view(label).substr(i).starts_with(kCapitalSharpS);
      mapped += capital ? kSharpS : std::string_view(label).substr(i, 1);
      i += capital ? kCapitalSharpS.size() : 1;
    }
    label = std::move(mapped);
  }
  char* raw = nullptr;
  int rc = idn2_to_ascii_8z(label.c_str(), &raw, IDN2_NONTRANSITIONAL);
  std::unique_ptr<char, FreeWithIdn2> output(raw);
  if (rc != IDN2_OK || !output)
    return std::unexpected(ParseError::invalid_host);
  return std::string(output.get());
}

bool contains_forbidden_domain_code_point(std::string_view s) {
  for (char c : s) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
      return true;
  }
  return false;
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// Length of the label separator at `i`: '.' or one of the three full stops UTS #46 maps to it
// (U+3002, U+FF0E, U+FF61); 0 when there is none.
size_t separator_length(std::string_view s, size_t i) {
  if (s[i] == '.')
    return 1;
  std::string_view rest = s.substr(i);
  if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
      rest.starts_with("\xEF\xBD\xA1")) {
    return 3;
  }
  return 0;
}

// ToASCII label by label. Labels are independent in UTS #46 apart from the Bidi rule, which
// libidn2 also applies per label. Plain ASCII labels only need lower-casing; handing them to
// libidn2 would apply IDNA2008's hyphen rules, which UTS #46 with CheckHyphens=false does not
// have. Label by label also avoids libidn2's 255-byte limit on whole names.
std::expected<std::string, ParseError> uts46_to_ascii(std::string_view domain) {
  std::string result;
  size_t label_start = 0;
  for (size_t i = 0;; ++i) {
    size_t separator = i < domain.size() ? separator_length(domain, i) : 0;
    if (i < domain.size() && separator == 0)
      continue;
    std::string label(domain.substr(label_start, i - label_start));
    if (is_ascii(label) && !starts_with_ace_prefix(label)) {
      ascii_lowercase_in_place(label);
      result += label;
    } else {
      auto converted = label_to_ascii(std::move(label));
      if (!converted)
        return converted;
      result += *converted;
    }
    if (i >= domain.size())
      return result;
    result += '.';
    i += separator - 1;
    label_start = i + 1;
  }
}

}  // namespace

std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain_utf8) {
  std::string result(domain_utf8);
  if (is_ascii(result)) {
    ascii_lowercase_in_place(result);
  } else {
    // U+0000 comes out of UTS #46 unchanged and is forbidden, and the C interface cannot
    // carry it.
    if (result.find('\0') != std::string::npos)
      return std::unexpected(ParseError::invalid_host);
    auto converted = uts46_to_ascii(result);
    if (!converted)
      return converted;
    result = std::move(*converted);
  }
  if (result.empty() || contains_forbidden_domain_code_point(result)) {
    return std::unexpected(ParseError::invalid_host);
  }
  return result;
}

}  // namespace toolkit::url::detail
