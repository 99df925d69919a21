// Domain to ASCII and back. ASCII domains are only lower-cased on the way to ASCII (browsers do
// the same, for compatibility); anything else goes through ICU's UTS #46 processing with the
// settings browsers use.

#include <unicode/uidna.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host.h"
#include "text.h"
#include "toolkit/url.h"

namespace toolkit::url::detail {

namespace {

struct CloseIdna {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// Nontransitional processing both ways, CheckBidi and CheckJoiners on. UseSTD3ASCIIRules stays
// off (no flag), and ICU has no switches for CheckHyphens and VerifyDnsLength: their errors are
// reported and dropped below.
constexpr uint32_t kUts46Options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE;

// The errors that CheckHyphens=false and VerifyDnsLength=false waive; every other error bit
// makes the domain invalid.
constexpr uint32_t kWaivedErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                   UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                   UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// One converter for the whole process: an open UIDNA is immutable and safe to share between
// threads. Null when ICU cannot open it (its data missing), which fails every conversion.
const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, CloseIdna> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, CloseIdna> opened(uidna_openUTS46(kUts46Options, &status));
    if (U_FAILURE(status))
      opened.reset();
    return opened;
  }();
  return idna.get();
}

using IcuConversion = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                                  UErrorCode*);

struct Converted {
  std::string text;
  uint32_t errors = 0;
};

// Runs one of ICU's UTF-8 name conversions; nothing when ICU itself fails (not a UTS #46 error:
// no converter, input too long for its 32-bit lengths, out of memory).
std::optional<Converted> convert(IcuConversion conversion, std::string_view input) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || input.size() > INT32_MAX / 4)
    return std::nullopt;
  Converted result;
  // Mapping can grow a name (one code point can map to several), so start with some room and
  // retry once with the length ICU asks for.
  result.text.resize(input.size() + input.size() / 2 + 16);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = conversion(idna, input.data(), int32_t(input.size()), result.text.data(),
                                int32_t(result.text.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      result.text.resize(size_t(length));
      continue;
    }
    if (U_FAILURE(status))
      return std::nullopt;
    result.text.resize(size_t(length));
    result.errors = info.errors;
    return result;
  }
  return std::nullopt;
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

// True for ASCII domains none of whose labels starts with "xn--": for those UTS #46 ToUnicode
// only lower-cases (UseSTD3ASCIIRules is off, so no ASCII character is disallowed).
bool is_plain_ascii_domain(std::string_view domain) {
  if (!is_ascii(domain))
    return false;
  size_t start = 0;
  for (;;) {
    size_t dot = domain.find('.', start);
    if (starts_with_ace_prefix(domain.substr(start)))
      return false;
    if (dot == std::string_view::npos)
      return true;
    start = dot + 1;
  }
}

}  // namespace

std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain_utf8) {
  std::string result;
  if (is_ascii(domain_utf8)) {
    // The URL parser's fast path: ASCII names, "xn--" labels included, are only lower-cased.
    result = domain_utf8;
    ascii_lowercase_in_place(result);
  } else {
    // The whole name at once: the Bidi rule looks at every label of a name that has
    // right-to-left characters anywhere.
    auto converted = convert(uidna_nameToASCII_UTF8, domain_utf8);
    if (!converted || (converted->errors & ~kWaivedErrors) != 0)
      return std::unexpected(ParseError::invalid_host);
    result = std::move(converted->text);
  }
  if (result.empty() || contains_forbidden_domain_code_point(result))
    return std::unexpected(ParseError::invalid_host);
  return result;
}

}  // namespace toolkit::url::detail

namespace toolkit::url {

std::string domain_to_unicode(std::string_view domain) {
  std::string as_given(domain);
  detail::ascii_lowercase_in_place(as_given);
  if (detail::is_plain_ascii_domain(domain))
    return as_given;
  // With an error ICU marks the bad label with U+FFFD, and a label can decode cleanly to one that
  // does not convert back ("xn--xn--a--gua" gives "xn--a-\u00E4"): the name is shown as given
  // instead, so that what is shown always converts back to the same host.
  auto converted = detail::convert(uidna_nameToUnicodeUTF8, domain);
  if (!converted || (converted->errors & ~detail::kWaivedErrors) != 0)
    return as_given;
  auto back = detail::domain_to_ascii(converted->text);
  if (!back || *back != as_given)
    return as_given;
  return std::move(converted->text);
}

}  // namespace toolkit::url
