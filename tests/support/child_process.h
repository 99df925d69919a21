#pragma once

// The one way the tests and benchmarks start another program: posix_spawn, which is safe in a
// process that has other threads, with the child's standard streams connected as asked. The
// object owns the child: when it goes while the child still runs, the child is killed and reaped.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/unique_fd.h"
#include "waiting.h"

namespace zelvar {

// The child's standard input: /dev/null, or a pipe whose end this side holds (see close_input).
enum class Input { Null, Pipe };
// The child's standard output: this process's own, /dev/null, or a pipe this side reads.
enum class Output { Inherit, Null, Pipe };
// The child's standard error: this process's own, /dev/null, or wherever its output goes.
enum class Errors { Inherit, Null, ToOutput };

struct ChildOptions {
  // The file to execute when it is not argv[0] (a program started under another name). A name
  // without a slash is looked for in PATH.
  std::string program;
  // "NAME=value" entries over this process's environment, which the child inherits otherwise.
  std::vector<std::string> environment;
  Input input = Input::Null;
  Output output = Output::Inherit;
  Errors errors = Errors::Inherit;
};

class ChildProcess {
 public:
  // Starts argv; throws std::system_error when it cannot.
  explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number) const;

  // The wait status (as waitpid gives it), or nothing when the child did not end within
  // `patience`. Output that comes meanwhile is read, so a child that prints much never blocks.
  std::optional<int> wait_for_exit(std::chrono::milliseconds patience = kPatience);
  // The wait status, waiting as long as it takes (benchmarks, whose runs have no time limit).
  int wait();

  // The end of the child's input: once closed, the child reads end of file.
  void close_input() { input_.reset(); }

  // With Output::Pipe: everything the child has printed that was read so far.
  const std::string& output() const { return output_; }
  // Reads until the child has printed `line` `count` times in all; false when it has not within
  // the patience.
  bool wait_for_line(const std::string& line, int count = 1);
  int lines_equal_to(const std::string& line) const;
  // The next line of the output not taken yet, without its newline; nothing at the end of the
  // output or at `deadline`.
  std::optional<std::string> next_line(Clock::time_point deadline = Clock::now() + kPatience);

 private:
  // Reads what comes before `deadline`; false at the end of the output or at the deadline.
  bool read_some(Clock::time_point deadline);
  // Reads what the pipe holds now, without waiting for more.
  void read_what_is_there();
  std::optional<int> wait_until(Clock::time_point deadline);

  pid_t pid_ = -1;
  toolkit::UniqueFd exit_;  // readable once the child has ended (a pidfd)
  toolkit::UniqueFd input_;
  toolkit::UniqueFd output_pipe_;
  std::string output_;
  std::size_t taken_ = 0;  // how much of output_ next_line has given out
  std::optional<int> status_;
};

// Whether a wait status is an exit with `code`.
bool exited_with(const std::optional<int>& status, int code);

}  // namespace zelvar
