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
