/*
 * Runs a Python web server as a child process and tells a test what requests it got. The
 * constructor starts it over two pipes, takes the port numbers from its first output line, then
 * leaves the rest to a thread that stores each line as a JSON record. The lookups search a copy of
 * those records made under the mutex, so they see only what has arrived so far and a test has to
 * poll them.
 */
#include "server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

extern char** environ;

namespace toolkit::testing {

ServerProcess::ServerProcess(const std::string& root, int ports) {
  int to_server[2], from_server[2];
  // Close-on-exec, so that no other child (WebKit's helper processes) keeps the server alive.
  if (pipe2(to_server, O_CLOEXEC) != 0 || pipe2(from_server, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // The copies made by dup2 lack the close-on-exec flag, so the child keeps descriptors 0 and 1
  // while the original pipe ends close.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_server[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_server[1], 1);
  posix_spawn_file_actions_addclose(&actions, to_server[1]);
  posix_spawn_file_actions_addclose(&actions, from_server[0]);
  std::string script = std::string(ZELVAR_SOURCE_DIR) + "/tests/integration/test_server.py";
  std::string count = std::to_string(ports);
  std::vector<char*> argv = {const_cast<char*>("/usr/bin/python3"),
                             script.data(),
                             const_cast<char*>("--root"),
                             const_cast<char*>(root.c_str()),
                             const_cast<char*>("--ports"),
                             count.data(),
                             nullptr};
  int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends: if it kept the write end of the output pipe, the reader
  // would never see end of file.
  close(to_server[0]);
  close(from_server[1]);
  if (spawned != 0)
    throw std::runtime_error("cannot start the test server");
  input_ = to_server[1];

  // The first line names the ports; everything after it is read in the background.
  FILE* output = fdopen(from_server[0], "r");
  char line[65536];
  if (!fgets(line, sizeof line, output))
    throw std::runtime_error("the test server did not start");
  // With exceptions off, malformed text gives a discarded value, which the is_object test rejects.
  auto announced = nlohmann::json::parse(line, nullptr, false);
  if (!announced.is_object() || !announced["ports"].is_array())
    throw std::runtime_error("the test server did not name its ports");
  for (auto& port : announced["ports"])
    ports_.push_back(port.get<int>());
  // The thread now owns the stream. It parses before locking, so lookups wait only for the append.
  reader_ = std::thread([this, output] {
    char text[1 << 20];
    while (fgets(text, sizeof text, output)) {
      auto record = nlohmann::json::parse(text, nullptr, false);
      std::lock_guard lock(mutex_);
      records_.push_back(std::move(record));
    }
    fclose(output);
  });
}

ServerProcess::~ServerProcess() {
  // Closing its input ends the server; its output then ends and the reader with it.
  close(input_);
  int status = 0;
  waitpid(pid_, &status, 0);
  reader_.join();
}

std::string ServerProcess::origin(size_t index) const {
  return "http://127.0.0.1:" + std::to_string(port(index));
}

std::vector<nlohmann::json> ServerProcess::requests() const {
  std::lock_guard lock(mutex_);
  return records_;
}

// The body is JSON text inside a JSON record, hence the second parse. The earliest match wins:
// values 3 then 5 under one name give 3. Null means no match yet, or a reported null.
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

// Compares the whole path and accepts any method.
bool ServerProcess::requested(const std::string& path) const {
  for (auto& record : requests()) {
    if (record.value("path", "") == path)
      return true;
  }
  return false;
}

}  // namespace toolkit::testing
