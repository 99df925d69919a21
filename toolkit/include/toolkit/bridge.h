#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "toolkit/error.h"

namespace toolkit {

// Settles one page call's promise, exactly once. Copies share the same promise; a responder
// dropped without an answer rejects the call so that the page never waits forever.
class Responder {
 public:
  using Reply = std::function<void(bool ok, const nlohmann::json& value)>;

  Responder() = default;
  explicit Responder(Reply reply);

  void resolve(const nlohmann::json& value) const;
  void reject(const std::string& error) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// One call from a page: `window.<page_global>.core.invoke(command, args)`.
struct Invocation {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::string window_label;
  std::string page_url;  // the address of the top-level page that made the call
  Responder responder;
};

class App;

// Handles the program's page commands. Returns false when the command is not one of its own;
// the bridge then answers with its unknown-command error.
using CommandHandler = std::function<bool(App&, Invocation&)>;

// Argument decoding with the bridge's own error texts.
[[nodiscard]] Result<std::string> string_arg(const nlohmann::json& args, const char* name);
[[nodiscard]] Result<std::optional<std::string>> optional_string_arg(const nlohmann::json& args,
                                                                     const char* name);
[[nodiscard]] Result<std::uint32_t> u32_arg(const nlohmann::json& args, const char* name);

std::string unknown_command_error(const std::string& command);

}  // namespace toolkit
