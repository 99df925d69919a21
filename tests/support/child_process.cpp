#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace zelvar {
namespace {

// The file actions of one spawn, destroyed with the object.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

struct Pipe {
  toolkit::UniqueFd read_end;
  toolkit::UniqueFd write_end;
};

// Both ends close on exec: only the copy the child gets as a standard stream stays open in it,
// so no other child (a helper process, a later test's program) keeps a pipe open.
Pipe make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe2");
  return {toolkit::UniqueFd(fds[0]), toolkit::UniqueFd(fds[1])};
}

std::string name_of(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

// This process's environment with `additions` in place of the entries of the same names.
std::vector<std::string> environment_with(const std::vector<std::string>& additions) {
  std::vector<std::string> merged;
  for (char** each = environ; *each != nullptr; ++each) {
    std::string entry = *each;
    bool replaced = std::any_of(additions.begin(), additions.end(), [&](const std::string& added) {
      return name_of(added) == name_of(entry);
    });
    if (!replaced)
      merged.push_back(entry);
  }
  merged.insert(merged.end(), additions.begin(), additions.end());
  return merged;
}

// What the C interfaces take: pointers into `strings`, ending with a null pointer.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& each : strings)
    pointers.push_back(each.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Milliseconds for poll() until `deadline`: -1 for no deadline, 0 once it has passed.
int poll_timeout(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max())
    return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 24 * 60 * 60 * 1000));
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty())
    throw std::invalid_argument("a child process needs at least argv[0]");
  FileActions actions;
  // The child's ends of its pipes; this side closes them once the child has its copies.
  Pipe input_pipe;
  Pipe output_pipe;
  if (options.input == Input::Null) {
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  } else {
    input_pipe = make_pipe();
    posix_spawn_file_actions_adddup2(actions.get(), input_pipe.read_end.get(), STDIN_FILENO);
  }
  if (options.output == Output::Null) {
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  } else if (options.output == Output::Pipe) {
    output_pipe = make_pipe();
    posix_spawn_file_actions_adddup2(actions.get(), output_pipe.write_end.get(), STDOUT_FILENO);
  }
  if (options.errors == Errors::Null) {
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  } else if (options.errors == Errors::ToOutput) {
    // The actions run in order: standard output is already in place.
    posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
  }

  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = environment_with(options.environment);
  auto argument_pointers = pointers_to(arguments);
  auto environment_pointers = pointers_to(environment);
  const std::string& program = options.program.empty() ? argv[0] : options.program;
  int failed = posix_spawnp(&pid_, program.c_str(), actions.get(), nullptr,
                            argument_pointers.data(), environment_pointers.data());
  if (failed != 0)
    throw std::system_error(failed, std::generic_category(), "cannot start " + program);

  exit_ = toolkit::UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
  if (!exit_) {
    int error = errno;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::system_error(error, std::generic_category(), "pidfd_open");
  }
  input_ = std::move(input_pipe.write_end);
  output_pipe_ = std::move(output_pipe.read_end);
}

ChildProcess::~ChildProcess() {
  if (!status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::signal(int number) const {
  // Once reaped, the number may belong to another process.
  if (!status_)
    kill(pid_, number);
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds patience) {
  return wait_until(Clock::now() + patience);
}

int ChildProcess::wait() {
  return *wait_until(Clock::time_point::max());
}

std::optional<int> ChildProcess::wait_until(Clock::time_point deadline) {
  while (!status_) {
    // poll() skips the entry of a closed (-1) output.
    pollfd watched[2] = {{.fd = exit_.get(), .events = POLLIN},
                         {.fd = output_pipe_.get(), .events = POLLIN}};
    int ready = poll(watched, 2, poll_timeout(deadline));
    if (ready < 0 && errno != EINTR)
      throw std::system_error(errno, std::generic_category(), "poll");
    if (ready > 0 && watched[1].revents != 0)
      read_some(Clock::now());
    if (ready > 0 && (watched[0].revents & POLLIN) != 0) {
      int status = 0;
      if (waitpid(pid_, &status, 0) == pid_)
        status_ = status;
    }
    if (ready == 0 && Clock::now() >= deadline)
      break;
  }
  if (status_)
    read_what_is_there();
  return status_;
}

bool ChildProcess::wait_for_line(const std::string& line, int count) {
  auto deadline = Clock::now() + kPatience;
  while (lines_equal_to(line) < count) {
    if (!read_some(deadline))
      return false;
  }
  return true;
}

int ChildProcess::lines_equal_to(const std::string& line) const {
  int count = 0;
  std::size_t start = 0;
  for (auto end = output_.find('\n'); end != std::string::npos;
       start = end + 1, end = output_.find('\n', start)) {
    count += output_.compare(start, end - start, line) == 0 ? 1 : 0;
  }
  return count;
}

std::optional<std::string> ChildProcess::next_line(Clock::time_point deadline) {
  for (;;) {
    auto end = output_.find('\n', taken_);
    if (end != std::string::npos) {
      std::string line = output_.substr(taken_, end - taken_);
      taken_ = end + 1;
      return line;
    }
    if (!read_some(deadline))
      return std::nullopt;
  }
}

bool ChildProcess::read_some(Clock::time_point deadline) {
  if (!output_pipe_)
    return false;
  pollfd ready{.fd = output_pipe_.get(), .events = POLLIN};
  int polled = poll(&ready, 1, poll_timeout(deadline));
  if (polled < 0 && errno == EINTR)
    return true;
  if (polled <= 0)
    return false;
  char buffer[65536];
  ssize_t got = read(output_pipe_.get(), buffer, sizeof(buffer));
  if (got < 0 && errno == EINTR)
    return true;
  if (got <= 0) {
    // The end of the output: every process that held the pipe's other end has closed it.
    output_pipe_.reset();
    return false;
  }
  output_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

void ChildProcess::read_what_is_there() {
  // All the child wrote is in the pipe by now; a process it started may hold the pipe open
  // for longer, so this does not wait for the end of the output.
  while (read_some(Clock::now())) {
  }
}

bool exited_with(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

}  // namespace zelvar
