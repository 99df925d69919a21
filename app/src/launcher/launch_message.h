#pragma once

#include <cstddef>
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
  // the message (see hand_over.h).
  std::string activation_token;
  bool operator==(const LaunchMessage&) const = default;
};

// The bytes on the wire: working directory, two NUL bytes, the arguments joined by one NUL.
// Every part is made valid UTF-8 first (toolkit::utf8::make_valid).
std::string encode_launch_message(std::string_view working_directory,
                                  const std::vector<std::string>& args);

// Reads the bytes of one connection. Nothing when they are not valid UTF-8. Without a pair of
// NUL bytes the working directory and the argument text are both empty, and an empty argument
// text still gives one (empty) argument.
std::optional<LaunchMessage> decode_launch_message(std::string_view bytes);

// The longest activation token that travels with a launch.
inline constexpr std::size_t kMaxActivationTokenLength = 4096;

// A token is 1 to 4096 printable ASCII characters without spaces.
bool is_valid_activation_token(std::string_view token);

}  // namespace zelvar
