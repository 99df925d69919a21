/*
 * Turns the update server's JSON answer into a Manifest and picks from it the package to install.
 * read_manifest checks one field after another and returns at the first failure, so a caller gets
 * a complete manifest or an error text. Package addresses pass through package_url and the date
 * through DateReader, while signatures are only checked to be strings. package_for_platform then
 * works on the finished Manifest and never looks at the JSON.
 */
#include "updates/manifest.h"

#include "toolkit/url.h"

namespace zelvar {

namespace {

using nlohmann::json;

// An absent key and an explicit null both give an empty optional inside a successful result. Only
// a value of another type is an error, so callers test the result first and the optional after.
toolkit::Result<std::optional<std::string>> optional_string(const json& object,
                                                            const std::string& key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null())
    return std::nullopt;
  if (!it->is_string())
    return toolkit::fail("invalid type for `" + key + "`: expected a string");
  return it->get<std::string>();
}

// Gives back the parser's own form of the address, which may be spelled differently from the text
// in the manifest.
toolkit::Result<std::string> package_url(const json& value) {
  if (!value.is_string())
    return toolkit::fail("invalid type for `url`: expected a string");
  auto text = value.get<std::string>();
  auto url = toolkit::url::parse(text);
  if (!url)
    return toolkit::fail("invalid value for `url`: " +
                         std::string(toolkit::url::to_string(url.error())));
  return url->href();
}

// Both fields are looked up before the address is parsed, so a missing signature is reported ahead
// of a malformed `url`.
toolkit::Result<PackageEntry> read_entry(const std::string& key, const json& value) {
  if (!value.is_object())
    return toolkit::fail("invalid type for platform `" + key + "`: expected an object");
  auto url = value.find("url");
  if (url == value.end())
    return toolkit::fail("missing field `url` in platform `" + key + "`");
  auto signature = value.find("signature");
  if (signature == value.end())
    return toolkit::fail("missing field `signature` in platform `" + key + "`");
  if (!signature->is_string())
    return toolkit::fail("invalid type for `signature`: expected a string");
  auto parsed = package_url(*url);
  TOOLKIT_TRY(parsed);
  return PackageEntry{.url = std::move(*parsed), .signature = signature->get<std::string>()};
}

// Reads an RFC 3339 date-time left to right; the first failure is kept and later steps do
// nothing, so the reading reads as the grammar does.
class DateReader {
 public:
  // Keeps only a view: the text must outlive the reader.
  explicit DateReader(std::string_view text) : text_(text) {}

  // Takes exactly `digits` ASCII digits, with no sign or space, and moves on only when the value
  // lies within `low` and `high`. The 0 returned on failure is no real value, so `error` must be
  // checked before a result is used.
  int number(size_t digits, const char* component, int low, int high) {
    if (error)
      return 0;
    if (pos_ + digits > text_.size()) {
      error = std::string("the `") + component + "` component is missing";
      return 0;
    }
    int value = 0;
    for (size_t i = 0; i < digits; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') {
        error = std::string("the `") + component + "` component could not be parsed";
        return 0;
      }
      value = value * 10 + (c - '0');
    }
    if (value < low || value > high) {
      error = std::string("the `") + component + "` component is out of range";
      return 0;
    }
    pos_ += digits;
    return value;
  }

  // The position in the message counts from 0.
  void expect(std::string_view accepted, const char* what) {
    if (error)
      return;
    if (pos_ >= text_.size() || accepted.find(text_[pos_]) == std::string_view::npos) {
      error = std::string("expected ") + what + " at position " + std::to_string(pos_);
      return;
    }
    ++pos_;
  }

  // Takes one of `accepted` when it is next; false otherwise.
  bool take(std::string_view accepted) {
    // After an error this is false, as if the character were absent; the caller may then enter the
    // other branch, whose steps do nothing.
    if (error || pos_ >= text_.size() || accepted.find(text_[pos_]) == std::string_view::npos)
      return false;
    ++pos_;
    return true;
  }

  // Needs at least one digit but sets no upper limit. The value is not computed, so a long
  // fraction cannot overflow.
  void digits(const char* component) {
    size_t start = pos_;
    while (!error && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
      ++pos_;
    if (!error && pos_ == start)
      error = std::string("the `") + component + "` component could not be parsed";
  }

  void end() {
    if (!error && pos_ != text_.size())
      error = "unexpected trailing characters";
  }

  // Public so that check_rfc3339 can add the one failure that needs several components together.
  std::optional<std::string> error;

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// `month` must be 1 to 12, as it indexes the table. February has 29 days in 2024 and 2000 but 28
// in 1900, which divides by 100 and not by 400.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// The result points into `text`. "vv1.2.0" gives "1.2.0"; a capital "V" stays.
std::string_view without_leading_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v')
    text.remove_prefix(1);
  return text;
}

toolkit::Result<void> check_rfc3339(std::string_view text) {
  DateReader reader(text);
  int year = reader.number(4, "year", 0, 9999);
  reader.expect("-", "'-'");
  int month = reader.number(2, "month", 1, 12);
  reader.expect("-", "'-'");
  int day = reader.number(2, "day", 1, 31);
  // The error test must come first: after a failure `month` may be 0, which would index before the
  // table. For "2023-02-29" the reader accepts 29 as within 1 to 31, and this line refuses it
  // because February 2023 has 28 days.
  if (!reader.error && day > days_in_month(year, month))
    reader.error = "the `day` component is out of range";
  reader.expect("Tt", "'T'");
  reader.number(2, "hour", 0, 23);
  reader.expect(":", "':'");
  reader.number(2, "minute", 0, 59);
  reader.expect(":", "':'");
  reader.number(2, "second", 0, 60);  // 60 is a leap second
  if (reader.take("."))
    reader.digits("subsecond");
  // Without a "Z" a numeric offset is required, so a time with no zone at all fails here.
  if (!reader.take("Zz")) {
    reader.expect("+-", "a time zone offset");
    reader.number(2, "offset hour", 0, 23);
    reader.expect(":", "':'");
    reader.number(2, "offset minute", 0, 59);
  }
  reader.end();
  if (reader.error)
    return toolkit::fail(*reader.error);
  return {};
}

toolkit::Result<Manifest> read_manifest(const json& object) {
  if (!object.is_object())
    return toolkit::fail("invalid type for the update manifest: expected an object");
  Manifest manifest;

  // "name" is consulted only when the key "version" is absent. A null "version" counts as present
  // and fails the string check below.
  auto version = object.find("version");
  if (version == object.end())
    version = object.find("name");
  if (version == object.end())
    return toolkit::fail("missing field `version`");
  if (!version->is_string())
    return toolkit::fail("invalid type for `version`: expected a string");
  auto parsed = toolkit::parse_version(without_leading_v(version->get_ref<const std::string&>()));
  TOOLKIT_TRY(parsed);
  manifest.version = std::move(*parsed);

  auto notes = optional_string(object, "notes");
  TOOLKIT_TRY(notes);
  manifest.notes = std::move(*notes);

  auto pub_date = optional_string(object, "pub_date");
  TOOLKIT_TRY(pub_date);
  // The first star reaches the optional inside the result, the second the string inside the
  // optional.
  if (*pub_date) {
    if (auto valid = check_rfc3339(**pub_date); !valid)
      return toolkit::fail("invalid value for `pub_date`: " + valid.error().message);
  }
  manifest.pub_date = std::move(*pub_date);

  // When the key is present the function returns from this block, so top-level "url" and
  // "signature" are neither read nor required. Null is refused here, unlike for "notes"; an empty
  // object is accepted, and package_for_platform then finds nothing for any key.
  if (auto platforms = object.find("platforms"); platforms != object.end()) {
    if (!platforms->is_object())
      return toolkit::fail("invalid type for `platforms`: expected an object");
    std::map<std::string, PackageEntry> entries;
    // One malformed entry fails the whole manifest, even when it belongs to a platform that nobody
    // asks for.
    for (auto& [key, value] : platforms->items()) {
      auto entry = read_entry(key, value);
      TOOLKIT_TRY(entry);
      entries.emplace(key, std::move(*entry));
    }
    manifest.platforms = std::move(entries);
    return manifest;
  }

  // Without "platforms" both top-level fields are mandatory.
  auto url = object.find("url");
  if (url == object.end())
    return toolkit::fail("the `url` field was not set on the updater response");
  auto parsed_url = package_url(*url);
  TOOLKIT_TRY(parsed_url);
  manifest.url = std::move(*parsed_url);
  auto signature = object.find("signature");
  if (signature == object.end())
    return toolkit::fail("the `signature` field was not set on the updater response");
  if (!signature->is_string())
    return toolkit::fail("invalid type for `signature`: expected a string");
  manifest.signature = signature->get<std::string>();
  return manifest;
}

toolkit::Result<PackageEntry> package_for_platform(const Manifest& manifest,
                                                   const std::vector<std::string>& keys) {
  // read_manifest sets both fields whenever it leaves `platforms` unset, so the empty fallbacks
  // apply only to a Manifest filled in some other way.
  if (!manifest.platforms)
    return PackageEntry{.url = manifest.url.value_or(""),
                        .signature = manifest.signature.value_or("")};
  // The order of `keys` decides, not that of the map: callers put the preferred key first.
  for (auto& key : keys) {
    if (auto it = manifest.platforms->find(key); it != manifest.platforms->end())
      return it->second;
  }
  std::string tried = "[";
  // Keys a and b are listed as ["a", "b"].
  for (size_t i = 0; i < keys.size(); ++i)
    tried += (i ? ", \"" : "\"") + keys[i] + "\"";
  tried += "]";
  return toolkit::fail("None of the fallback platforms `" + tried +
                       "` were found in the response `platforms` object");
}

}  // namespace zelvar
