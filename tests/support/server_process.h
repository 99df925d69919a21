#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"

namespace toolkit::testing {

// Runs tests/support/recording_server.py for one test suite and collects the requests it
// prints, one JSON record each: port, method, path, headers, body.
class ServerProcess {
 public:
  ServerProcess(const std::string& root, int ports);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port(size_t index) const { return ports_.at(index); }
  std::string origin(size_t index) const;
  std::vector<nlohmann::json> requests() const;
  // The value of the first POST /report whose body names `name`, or null.
  nlohmann::json report(const std::string& name) const;
  bool requested(const std::string& path) const;

 private:
  zelvar::ChildProcess process_;
  std::vector<int> ports_;
  std::thread reader_;
  mutable std::mutex mutex_;  // guards records_
  std::vector<nlohmann::json> records_;
};

}  // namespace toolkit::testing
