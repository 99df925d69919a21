#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvar {

// What a later launch hands over to the running instance: its working directory and its
// command line, program path first.
struct LaunchMessage {
  std::string working_directory;
  std::vector<std::string> args;
  // The desktop's activation token of that launch, when it sent one; it travels apart from
  // the message (see activation_channel.h).
  std::string activation_token;
  bool operator==(const LaunchMessage&) const = default;
};

// "<folder>/<identifier with every '.' and '-' as '_'>_si.sock".
std::string channel_path(std::string_view folder, std::string_view identifier);

// The longest path a Unix-domain socket address holds, without its terminating NUL.
inline constexpr std::size_t kMaxSocketPathLength = 103;

// The bytes on the wire: working directory, two NUL bytes, the arguments joined by one NUL.
// Every part is made valid UTF-8 first (toolkit::utf8::make_valid).
std::string encode_launch_message(std::string_view working_directory,
                                  const std::vector<std::string>& args);

// Reads the bytes of one connection. Nothing when they are not valid UTF-8. Without a pair of
// NUL bytes the working directory and the argument text are both empty, and an empty argument
// text still gives one (empty) argument.
std::optional<LaunchMessage> decode_launch_message(std::string_view bytes);

}  // namespace zelvar
