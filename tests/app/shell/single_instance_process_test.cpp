// Two launches of the program as real processes, handing over through the instance socket.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/launch_message.h"
#include "shell/unique_fd.h"
#include "shell/window_state_file.h"
#include "temporary_home.h"
#include "watchdog.h"

namespace zelvar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = 20s;

// One launch of the program, with its standard output read as it comes.
class Launch {
 public:
  explicit Launch(const std::vector<std::string>& args) {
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
      execv(ZELVAR_INSTANCE_PROGRAM, argv.data());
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
      std::this_thread::sleep_for(5ms);
    }
    if (status_) {
      while (read_some(Clock::now() + 1s)) {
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

bool exited_with(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// Connects to a Unix-domain socket; an invalid descriptor when that fails.
UniqueFd connect_to(const std::filesystem::path& path) {
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{.sun_family = AF_UNIX};
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    return {};
  return fd;
}

void send_and_close(const std::filesystem::path& path, const std::string& bytes) {
  UniqueFd fd = connect_to(path);
  ASSERT_TRUE(fd) << "connect: " << std::strerror(errno);
  ASSERT_EQ(write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class SingleInstanceProcessTest : public ::testing::Test {
 protected:
  SingleInstanceProcessTest() {
    setenv("ZELVAR_TEST_SOCKET_FOLDER", home_.root().c_str(), 1);
    socket_ = channel_path(home_.root().string(), "app.zelvar.desktop");
  }
  ~SingleInstanceProcessTest() override { unsetenv("ZELVAR_TEST_SOCKET_FOLDER"); }

  // The window was hidden in the tray at the last exit, so "--minimized" keeps it hidden.
  void store_hidden_window() const {
    auto folder = home_.config() / "app.zelvar.desktop";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / ".window-state.json")
        << format_window_states({{"main", {.width = 1360, .height = 860, .visible = false}}});
  }

  std::string stored_state() const {
    std::ifstream file(home_.config() / "app.zelvar.desktop" / ".window-state.json");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  bool is_socket(const std::filesystem::path& path) const {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
  }

  TemporaryHome home_;
  std::filesystem::path socket_;
  Watchdog watchdog_{std::chrono::seconds(120)};
};

TEST_F(SingleInstanceProcessTest, SecondLaunchEndsWithZeroAndTheHiddenWindowComesForward) {
  store_hidden_window();
  Launch first({"zelvar", "--minimized"});
  ASSERT_TRUE(first.wait_for("create_window main")) << first.output();
  EXPECT_TRUE(is_socket(socket_));
  struct stat status {};
  ASSERT_EQ(lstat(socket_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(first.lines_equal_to("window main show"), 0);

  // A login start while the program runs: the argument travels, the window still comes up.
  Launch second({"zelvar", "--minimized"});
  EXPECT_TRUE(exited_with(second.wait_for_exit(), 0));
  EXPECT_EQ(second.output(), "");  // it ended before the shell opened anything

  ASSERT_TRUE(first.wait_for("window main set_focus")) << first.output();
  EXPECT_THAT(first.output(), ::testing::HasSubstr("window main unminimize\n"
                                                   "window main show\n"
                                                   "window main set_focus\n"));

  first.signal(SIGTERM);
  EXPECT_TRUE(exited_with(first.wait_for_exit(), 0));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket_)));
  EXPECT_THAT(stored_state(), ::testing::HasSubstr("\"visible\": true"));
}

TEST_F(SingleInstanceProcessTest, KilledInstanceLeavesASocketThatTheNextStartReplaces) {
  store_hidden_window();
  {
    Launch killed({"zelvar", "--minimized"});
    ASSERT_TRUE(killed.wait_for("create_window main"));
    killed.signal(SIGKILL);
    auto status = killed.wait_for_exit();
    ASSERT_TRUE(status && WIFSIGNALED(*status));
  }
  ASSERT_TRUE(is_socket(socket_));  // stale: nobody listens there

  Launch next({"zelvar", "--minimized"});
  ASSERT_TRUE(next.wait_for("create_window main")) << next.output();
  Launch later({"zelvar"});
  EXPECT_TRUE(exited_with(later.wait_for_exit(), 0));
  EXPECT_TRUE(next.wait_for("window main set_focus")) << next.output();
}

TEST_F(SingleInstanceProcessTest, RawPeersBringTheWindowForwardOnlyWithUtf8) {
  store_hidden_window();
  Launch running({"zelvar", "--minimized"});
  ASSERT_TRUE(running.wait_for("create_window main"));

  // No pair of NUL bytes: still a well-formed launch.
  send_and_close(socket_, "hello");
  ASSERT_TRUE(running.wait_for("window main set_focus")) << running.output();

  // Not UTF-8: dropped. Connections are handled in order, so once the launch after it has
  // brought the window forward, the broken one has been read and ignored.
  send_and_close(socket_, std::string("/dir\0\0zelvar\0\xFF\xFE", 16));
  send_and_close(socket_, std::string("/dir\0\0zelvar", 12));
  ASSERT_TRUE(running.wait_for("window main set_focus", 2)) << running.output();

  running.signal(SIGTERM);
  EXPECT_TRUE(exited_with(running.wait_for_exit(), 0));
  EXPECT_EQ(running.lines_equal_to("window main show"), 2);
  EXPECT_EQ(running.lines_equal_to("window main set_focus"), 2);
}

TEST_F(SingleInstanceProcessTest, SocketOfAnotherUserIsNeitherUsedNorRemoved) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give the socket to another user";
  constexpr uid_t kNobody = 65534;
  UniqueFd foreign(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un address{.sun_family = AF_UNIX};
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_.c_str());
  ASSERT_EQ(bind(foreign.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(foreign.get(), 8), 0);
  ASSERT_EQ(chown(socket_.c_str(), kNobody, kNobody), 0);

  Launch launch({"zelvar"});
  ASSERT_TRUE(launch.wait_for("create_window main")) << launch.output();  // runs on alone
  EXPECT_LT(accept(foreign.get(), nullptr, nullptr), 0);                  // never connected
  EXPECT_EQ(errno, EAGAIN);

  launch.signal(SIGTERM);
  EXPECT_TRUE(exited_with(launch.wait_for_exit(), 0));
  struct stat status {};
  ASSERT_EQ(lstat(socket_.c_str(), &status), 0);  // still there, still theirs
  EXPECT_EQ(status.st_uid, kNobody);
}

}  // namespace
}  // namespace zelvar
