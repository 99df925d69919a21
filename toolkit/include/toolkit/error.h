#pragma once

#include <expected>
#include <string>
#include <utility>

namespace toolkit {

// The error value of every fallible toolkit operation: a text that names what failed.
struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

}  // namespace toolkit

// Returns the error of a failed Result from the enclosing function, which returns a Result of
// any value type; `expression` is evaluated once. On success, execution goes on and a named
// Result keeps its value:
//   auto manifest = read_manifest(json);
//   TOOLKIT_TRY(manifest);
//   use(*manifest);
#define TOOLKIT_TRY(expression)                                        \
  do {                                                                 \
    if (auto&& toolkit_try_result = (expression); !toolkit_try_result) \
      return std::unexpected(std::move(toolkit_try_result).error());   \
  } while (false)
