// The message a later launch sends to the running instance over its socket.
//
// Input: the bytes of one connection.
// Properties: nothing crashes on any bytes; a message that decodes encodes back to the same
// bytes when it held a working directory; and read as a command line (working directory, then
// NUL-separated arguments) the input survives encoding and decoding, made valid UTF-8.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "launcher/launch_message.h"
#include "toolkit/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // As received.
  if (auto message = zelvar::decode_launch_message(bytes)) {
    fuzz::check(!message->args.empty(), "a decoded message has at least one argument");
    auto encoded = zelvar::encode_launch_message(message->working_directory, message->args);
    if (bytes.find(std::string_view("\0\0", 2)) != std::string_view::npos)
      fuzz::check(encoded == bytes, "a decoded message encodes back to its bytes");
    auto again = zelvar::decode_launch_message(encoded);
    fuzz::check(again && *again == *message, "a decoded message survives encoding");
  }

  // As sent: a working directory and a command line, none of which can hold a NUL byte.
  auto parts = fuzz::fields(data, size);
  std::string working_directory(parts[0]);
  std::vector<std::string> args;
  for (std::size_t i = 1; i < parts.size(); ++i)
    args.emplace_back(parts[i]);
  if (args.empty())
    args.emplace_back("zelvar");  // the program path is always there
  auto decoded =
      zelvar::decode_launch_message(zelvar::encode_launch_message(working_directory, args));
  fuzz::check(decoded.has_value(), "an encoded message decodes");
  zelvar::LaunchMessage expected{.working_directory = toolkit::utf8::make_valid(working_directory)};
  for (auto& arg : args)
    expected.args.push_back(toolkit::utf8::make_valid(arg));
  fuzz::check(*decoded == expected, "a command line survives encoding and decoding");
  fuzz::check(toolkit::utf8::make_valid(expected.working_directory) == expected.working_directory,
              "text made valid stays as it is");
  return 0;
}
