#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/unique_fd.h"
#include "waiting.h"

namespace zelvar {

// One launch of a program, with its standard output read as it comes.
class Launch {
 public:
  Launch(const char* program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec: the test has other threads.
      dup2(pipe_fds[1], STDOUT_FILENO);
      execv(program, argv.data());
      _exit(127);
    }
    close(pipe_fds[1]);
    out_ = UniqueFd(pipe_fds[0]);
  }
  ~Launch() {
    if (!status_) {
      kill(pid_, SIGKILL);
      (void)wait_for_exit();
    }
  }
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  // Waits until the program has printed `line` `count` times in all; false on time-out.
  bool wait_for(const std::string& line, int count = 1) {
    auto deadline = Clock::now() + kPatience;
    while (lines_equal_to(line) < count) {
      if (!read_some(deadline))
        return false;
    }
    return true;
  }

  // The exit status, or nothing when it did not end in time.
  std::optional<int> wait_for_exit() {
    auto deadline = Clock::now() + kPatience;
    while (!status_ && Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (status_) {
      while (read_some(Clock::now() + std::chrono::seconds(1))) {
      }
    }
    return status_;
  }

  void signal(int number) const { kill(pid_, number); }
  const std::string& output() const { return output_; }

  int lines_equal_to(const std::string& line) const {
    int count = 0;
    std::size_t start = 0;
    for (auto end = output_.find('\n'); end != std::string::npos;
         start = end + 1, end = output_.find('\n', start)) {
      count += output_.compare(start, end - start, line) == 0 ? 1 : 0;
    }
    return count;
  }

 private:
  // Reads what is there before `deadline`; false at the end of the output or on time-out.
  bool read_some(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return false;
    pollfd ready{.fd = out_.get(), .events = POLLIN};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0)
      return false;
    char buffer[4096];
    ssize_t got = read(out_.get(), buffer, sizeof(buffer));
    if (got <= 0)
      return false;
    output_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  UniqueFd out_;
  std::string output_;
  std::optional<int> status_;
};

inline bool exited_with(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

}  // namespace zelvar
