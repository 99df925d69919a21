#include "server_process.h"

#include <stdexcept>

namespace toolkit::testing {
namespace {

std::vector<std::string> server_command(const std::string& root, int ports) {
  std::string script = std::string(ZELVAR_SOURCE_DIR) + "/tests/support/recording_server.py";
  return {"/usr/bin/python3", script, "--root", root, "--ports", std::to_string(ports)};
}

}  // namespace

// The server reads its input only to see it end: it stops once this side closes it.
ServerProcess::ServerProcess(const std::string& root, int ports)
    : process_(server_command(root, ports),
               {.input = zelvar::Input::Pipe, .output = zelvar::Output::Pipe}) {
  // The first line names the ports; everything after it is read in the background.
  auto first = process_.next_line();
  if (!first)
    throw std::runtime_error("the test server did not start");
  auto announced = nlohmann::json::parse(*first, nullptr, false);
  if (!announced.is_object() || !announced["ports"].is_array())
    throw std::runtime_error("the test server did not name its ports");
  for (auto& port : announced["ports"])
    ports_.push_back(port.get<int>());
  reader_ = std::thread([this] {
    // The server prints a record for each request for as long as it runs.
    while (auto line = process_.next_line(zelvar::Clock::time_point::max())) {
      auto record = nlohmann::json::parse(*line, nullptr, false);
      std::lock_guard lock(mutex_);
      records_.push_back(std::move(record));
    }
  });
}

ServerProcess::~ServerProcess() {
  // Closing its input ends the server; its output then ends and the reader with it.
  process_.close_input();
  reader_.join();
  (void)process_.wait_for_exit();
}

std::string ServerProcess::origin(size_t index) const {
  return "http://127.0.0.1:" + std::to_string(port(index));
}

std::vector<nlohmann::json> ServerProcess::requests() const {
  std::lock_guard lock(mutex_);
  return records_;
}

nlohmann::json ServerProcess::report(const std::string& name) const {
  for (auto& record : requests()) {
    if (record.value("method", "") != "POST" || record.value("path", "") != "/report")
      continue;
    auto body = nlohmann::json::parse(record.value("body", ""), nullptr, false);
    if (body.is_object() && body.value("name", "") == name)
      return body["value"];
  }
  return nullptr;
}

bool ServerProcess::requested(const std::string& path) const {
  for (auto& record : requests()) {
    if (record.value("path", "") == path)
      return true;
  }
  return false;
}

}  // namespace toolkit::testing
