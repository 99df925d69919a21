/*
 * Packs a launch's working directory and arguments into one byte string, unpacks it again, and
 * checks activation tokens. Decoding cuts at the first NUL pair, then at single NULs.
 */
#include "launcher/launch_message.h"

#include <algorithm>

#include "toolkit/utf8.h"

namespace zelvar {

namespace {

// The length is given because a plain literal would end at its first NUL.
constexpr std::string_view kSeparator{"\0\0", 2};

}  // namespace

std::string encode_launch_message(std::string_view working_directory,
                                  const std::vector<std::string>& args) {
  std::string message = toolkit::utf8::make_valid(working_directory);
  message.append(kSeparator);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0)
      message.push_back('\0');
    message.append(toolkit::utf8::make_valid(args[i]));
  }
  return message;
}

std::optional<LaunchMessage> decode_launch_message(std::string_view bytes) {
  if (!toolkit::utf8::is_valid(bytes))
    return std::nullopt;
  LaunchMessage message;
  std::string_view argument_text;
  // Only the first pair separates: the arguments "a", "", "b" also put two NULs in a row, but
  // after it.
  if (auto separator = bytes.find(kSeparator); separator != std::string_view::npos) {
    message.working_directory = std::string(bytes.substr(0, separator));
    argument_text = bytes.substr(separator + kSeparator.size());
  }
  for (;;) {
    auto nul = argument_text.find('\0');
    message.args.emplace_back(argument_text.substr(0, nul));
    if (nul == std::string_view::npos)
      break;
    argument_text.remove_prefix(nul + 1);
  }
  return message;
}

bool is_valid_activation_token(std::string_view token) {
  // Bytes from 0x80 up fail whether char is signed (negative) or unsigned (above 0x7F).
  return !token.empty() && token.size() <= kMaxActivationTokenLength &&
         std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

}  // namespace zelvar
