/*
 * Packs a launch's working directory and arguments into one byte string, unpacks it again, and
 * derives the socket path from an identifier. The layout is the directory, two NUL bytes, then the
 * arguments with one NUL between them. Encoding repairs each piece with lossy_utf8, so its output
 * passes the UTF-8 check that decoding makes first. Both sides rely on sequence_length to step
 * through the bytes.
 */
#include "shell/launch_message.h"

#include <cstdint>

namespace zelvar {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
// The length is explicit because a view made from the bare literal would stop at the first NUL and
// be empty.
constexpr std::string_view kSeparator{"\0\0", 2};

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or the length of its
// maximal ill-formed prefix as a negative number (at least one byte), following the usual
// "maximal subpart" rule so that each broken sequence becomes exactly one U+FFFD.
int sequence_length(std::string_view bytes) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  // Needs at least one byte; both callers loop only while bytes remain.
  std::uint8_t lead = byte(0);
  if (lead < 0x80)
    return 1;
  int length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0)
      low = 0xA0;  // no overlong forms
    if (lead == 0xED)
      high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0)
      low = 0x90;  // no overlong forms
    if (lead == 0xF4)
      high = 0x8F;  // nothing above U+10FFFF
  } else {
    // Covers 0x80 to 0xC1 and 0xF5 to 0xFF, which cannot start a sequence.
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    // Input cut short: E2 82 at the end gives -2, so both bytes become one U+FFFD.
    if (static_cast<std::size_t>(i) >= bytes.size())
      return -i;
    std::uint8_t next = byte(i);
    // Only the second byte has a narrowed range. E0 80 fails here with -1, and the 80 is then
    // judged afresh as a second broken sequence.
    std::uint8_t lower = i == 1 ? low : 0x80;
    std::uint8_t upper = i == 1 ? high : 0xBF;
    if (next < lower || next > upper)
      return -i;
  }
  return length;
}

bool is_well_formed_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    int length = sequence_length(bytes);
    if (length < 0)
      return false;
    bytes.remove_prefix(length);
  }
  return true;
}

}  // namespace

std::string channel_path(std::string_view folder, std::string_view identifier) {
  std::string name(identifier);
  // For example, folder "/tmp" and identifier "org.example-app" give
  // "/tmp/org_example_app_si.sock".
  for (char& c : name) {
    if (c == '.' || c == '-')
      c = '_';
  }
  return std::string(folder) + "/" + name + "_si.sock";
}

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    int length = sequence_length(bytes);
    if (length > 0) {
      text.append(bytes.substr(0, length));
    } else {
      text.append(kReplacement);
      // Made positive so that at least one byte is dropped and the loop ends.
      length = -length;
    }
    bytes.remove_prefix(length);
  }
  return text;
}

std::string encode_launch_message(std::string_view working_directory,
                                  const std::vector<std::string>& args) {
  std::string message = lossy_utf8(working_directory);
  message.append(kSeparator);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0)
      message.push_back('\0');
    message.append(lossy_utf8(args[i]));
  }
  return message;
}

std::optional<LaunchMessage> decode_launch_message(std::string_view bytes) {
  if (!is_well_formed_utf8(bytes))
    return std::nullopt;
  LaunchMessage message;
  std::string_view argument_text;
  // The first pair of NULs ends the directory. Without one the directory stays empty and the loop
  // below adds a single empty argument.
  if (auto separator = bytes.find(kSeparator); separator != std::string_view::npos) {
    message.working_directory = std::string(bytes.substr(0, separator));
    argument_text = bytes.substr(separator + kSeparator.size());
  }
  for (;;) {
    auto nul = argument_text.find('\0');
    // At the last argument `nul` is npos and substr takes the rest. After the separator, "\0x"
    // yields an empty argument and then "x".
    message.args.emplace_back(argument_text.substr(0, nul));
    if (nul == std::string_view::npos)
      break;
    argument_text.remove_prefix(nul + 1);
  }
  return message;
}

}  // namespace zelvar
