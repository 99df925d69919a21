/*
 * Delivers at most one answer to a page's command and reads typed arguments from its JSON.
 * Resolving, rejecting and the final release of the shared state compete for one flag, and the
 * first to set it calls the reply. The argument readers return a failure that names the bad
 * argument, leaving the rejection to their caller.
 */
#include "toolkit/bridge.h"

#include <atomic>
#include <limits>

namespace toolkit {

struct Responder::Shared {
  explicit Shared(Reply reply) : reply(std::move(reply)) {}
  // Runs when the last holder of the state lets go, so a command dropped without an answer still
  // rejects.
  ~Shared() {
    if (!answered.exchange(true) && reply)
      reply(false, "the command ended without an answer");
  }
  Reply reply;
  std::atomic<bool> answered = false;
};

Responder::Responder(Reply reply) : shared_(std::make_shared<Shared>(std::move(reply))) {}

void Responder::resolve(const nlohmann::json& value) const {
  // exchange returns the old value, so of two threads answering at once only one sees false; later
  // answers are dropped silently.
  if (shared_ && !shared_->answered.exchange(true) && shared_->reply) {
    shared_->reply(true, value);
  }
}

void Responder::reject(const std::string& error) const {
  if (shared_ && !shared_->answered.exchange(true) && shared_->reply) {
    shared_->reply(false, error);
  }
}

namespace {

Result<const nlohmann::json*> find_arg(const nlohmann::json& args, const char* name) {
  if (!args.is_object())
    return fail("invalid arguments: expected an object");
  auto it = args.find(name);
  if (it == args.end())
    return fail(std::string("missing required argument `") + name + "`");
  // Points into `args`, so it must not outlive them.
  return &*it;
}

}  // namespace

Result<std::string> string_arg(const nlohmann::json& args, const char* name) {
  auto value = find_arg(args, name);
  TOOLKIT_TRY(value);
  if (!(*value)->is_string()) {
    return fail(std::string("invalid argument `") + name + "`: expected a string");
  }
  return (*value)->get<std::string>();
}

Result<std::optional<std::string>> optional_string_arg(const nlohmann::json& args,
                                                       const char* name) {
  if (!args.is_object())
    return fail("invalid arguments: expected an object");
  auto it = args.find(name);
  // A missing key and an explicit null both mean "not given", unlike in string_arg, which fails on
  // either.
  if (it == args.end() || it->is_null())
    return std::optional<std::string>();
  if (!it->is_string()) {
    return fail(std::string("invalid argument `") + name + "`: expected a string or null");
  }
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::uint32_t> u32_arg(const nlohmann::json& args, const char* name) {
  auto value = find_arg(args, name);
  TOOLKIT_TRY(value);
  const nlohmann::json& number = **value;
  auto refuse = [name] {
    return fail(std::string("invalid argument `") + name +
                "`: expected an integer from 0 to 4294967295");
  };
  // Must be tested first: is_number_integer is also true for unsigned values, and reading a huge
  // one as signed could turn it negative.
  if (number.is_number_unsigned()) {
    auto n = number.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max())
      return refuse();
    return static_cast<std::uint32_t>(n);
  }
  if (number.is_number_integer()) {
    auto n = number.get<std::int64_t>();
    if (n < 0 || n > std::numeric_limits<std::uint32_t>::max())
      return refuse();
    return static_cast<std::uint32_t>(n);
  }
  if (number.is_number_float()) {
    // A page's JSON writes whole numbers without a fraction, but be exact about 3.0 anyway.
    double d = number.get<double>();
    // The range test precedes the cast because converting an out-of-range double is undefined; NaN
    // fails it too. 3.5 truncates to 3, differs, and is refused.
    if (d >= 0 && d <= 4294967295.0 && d == static_cast<double>(static_cast<std::uint64_t>(d))) {
      return static_cast<std::uint32_t>(d);
    }
  }
  return refuse();
}

std::string unknown_command_error(const std::string& command) {
  return "command " + command + " not found";
}

}  // namespace toolkit
