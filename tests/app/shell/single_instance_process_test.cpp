// Two launches of the program as real processes, handing over through the instance socket.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "launcher/launch_message.h"
#include "launcher/unix_socket.h"
#include "shell/activation_channel.h"
#include "shell/window_state_file.h"
#include "temporary_home.h"
#include "toolkit/unique_fd.h"
#include "watchdog.h"

namespace zelvar {
namespace {

// Connects to a Unix-domain socket; an invalid descriptor when that fails.
toolkit::UniqueFd connect_to(const std::filesystem::path& path) {
  toolkit::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{.sun_family = AF_UNIX};
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    return {};
  return fd;
}

// Everything the peer sends until it closes its end.
std::string read_all(int fd) {
  std::string bytes;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof(buffer))) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(got));
  return bytes;
}

// The program started under the name "zelvar", with its output read as it comes.
ChildProcess start_program(const std::vector<std::string>& args,
                           const std::vector<std::string>& environment = {}) {
  return ChildProcess(
      args,
      {.program = ZELVAR_INSTANCE_PROGRAM, .environment = environment, .output = Output::Pipe});
}

// A launch with `name`=`value` in its environment.
ChildProcess launch_with(const std::string& name, const std::string& value,
                         const std::vector<std::string>& args) {
  return start_program(args, {name + "=" + value});
}

void send_and_close(const std::filesystem::path& path, const std::string& bytes) {
  toolkit::UniqueFd fd = connect_to(path);
  ASSERT_TRUE(fd) << "connect: " << std::strerror(errno);
  ASSERT_EQ(write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class SingleInstanceProcessTest : public ::testing::Test {
 protected:
  SingleInstanceProcessTest() {
    setenv("ZELVAR_TEST_SOCKET_FOLDER", home_.root().c_str(), 1);
    socket_ = channel_path(home_.root().string(), "app.zelvar.desktop");
    private_socket_ = channel_path(home_.runtime().string(), "app.zelvar.desktop");
    token_socket_ = activation_channel_path(socket_.string());
    // Launches get a token only where a test gives them one.
    unsetenv("XDG_ACTIVATION_TOKEN");
    unsetenv("DESKTOP_STARTUP_ID");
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
  std::filesystem::path private_socket_;
  std::filesystem::path token_socket_;
  Watchdog watchdog_{std::chrono::seconds(120)};
};

TEST_F(SingleInstanceProcessTest, SecondLaunchEndsWithZeroAndTheHiddenWindowComesForward) {
  store_hidden_window();
  auto first = start_program({"zelvar", "--minimized"});
  ASSERT_TRUE(first.wait_for_line("create_window main")) << first.output();
  EXPECT_TRUE(is_socket(socket_));
  struct stat status {};
  ASSERT_EQ(lstat(socket_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(first.lines_equal_to("window main show"), 0);

  // A login start while the program runs: the argument travels, the window still comes up.
  auto second = start_program({"zelvar", "--minimized"});
  EXPECT_TRUE(exited_with(second.wait_for_exit(), 0));
  EXPECT_EQ(second.output(), "");  // it ended before the shell opened anything

  ASSERT_TRUE(first.wait_for_line("window main set_focus")) << first.output();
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
    auto killed = start_program({"zelvar", "--minimized"});
    ASSERT_TRUE(killed.wait_for_line("create_window main"));
    killed.signal(SIGKILL);
    auto status = killed.wait_for_exit();
    ASSERT_TRUE(status && WIFSIGNALED(*status));
  }
  ASSERT_TRUE(is_socket(socket_));  // stale: nobody listens there

  auto next = start_program({"zelvar", "--minimized"});
  ASSERT_TRUE(next.wait_for_line("create_window main")) << next.output();
  auto later = start_program({"zelvar"});
  EXPECT_TRUE(exited_with(later.wait_for_exit(), 0));
  EXPECT_TRUE(next.wait_for_line("window main set_focus")) << next.output();
}

TEST_F(SingleInstanceProcessTest, RawPeersBringTheWindowForwardOnlyWithUtf8) {
  store_hidden_window();
  auto running = start_program({"zelvar", "--minimized"});
  ASSERT_TRUE(running.wait_for_line("create_window main"));

  // No pair of NUL bytes: still a well-formed launch.
  send_and_close(socket_, "hello");
  ASSERT_TRUE(running.wait_for_line("window main set_focus")) << running.output();

  // Not UTF-8: dropped. Connections are handled in order, so once the launch after it has
  // brought the window forward, the broken one has been read and ignored.
  send_and_close(socket_, std::string("/dir\0\0zelvar\0\xFF\xFE", 16));
  send_and_close(socket_, std::string("/dir\0\0zelvar", 12));
  ASSERT_TRUE(running.wait_for_line("window main set_focus", 2)) << running.output();

  running.signal(SIGTERM);
  EXPECT_TRUE(exited_with(running.wait_for_exit(), 0));
  EXPECT_EQ(running.lines_equal_to("window main show"), 2);
  EXPECT_EQ(running.lines_equal_to("window main set_focus"), 2);
}

// Another user's socket at the shared path is neither used nor removed: the instance listens
// in the user's runtime folder, where the next launch finds it.
TEST_F(SingleInstanceProcessTest, SquattedSocketFallsBackToTheRuntimeFolder) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give the socket to another user";
  constexpr uid_t kNobody = 65534;
  toolkit::UniqueFd foreign(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un address{.sun_family = AF_UNIX};
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_.c_str());
  ASSERT_EQ(bind(foreign.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(foreign.get(), 8), 0);
  ASSERT_EQ(chown(socket_.c_str(), kNobody, kNobody), 0);

  store_hidden_window();
  auto first = start_program({"zelvar", "--minimized"});
  ASSERT_TRUE(first.wait_for_line("create_window main")) << first.output();
  ASSERT_TRUE(is_socket(private_socket_));
  struct stat status {};
  ASSERT_EQ(lstat(private_socket_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  auto second = start_program({"zelvar"});
  EXPECT_TRUE(exited_with(second.wait_for_exit(), 0));
  EXPECT_TRUE(first.wait_for_line("window main set_focus")) << first.output();
  EXPECT_LT(accept(foreign.get(), nullptr, nullptr), 0);  // never connected to
  EXPECT_EQ(errno, EAGAIN);

  first.signal(SIGTERM);
  EXPECT_TRUE(exited_with(first.wait_for_exit(), 0));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(private_socket_)));
  ASSERT_EQ(lstat(socket_.c_str(), &status), 0);  // still there, still theirs
  EXPECT_EQ(status.st_uid, kNobody);
}

// An instance that had to use the runtime folder is still found there once the shared path is
// free again: the next launch hands over instead of becoming a second instance.
TEST_F(SingleInstanceProcessTest, InstanceInTheRuntimeFolderIsFoundWhenTheSharedPathIsFree) {
  std::filesystem::create_symlink(home_.root() / "elsewhere.sock", socket_);  // not usable
  store_hidden_window();
  auto first = start_program({"zelvar", "--minimized"});
  ASSERT_TRUE(first.wait_for_line("create_window main")) << first.output();
  ASSERT_TRUE(is_socket(private_socket_));
  std::filesystem::remove(socket_);

  auto second = start_program({"zelvar"});
  EXPECT_TRUE(exited_with(second.wait_for_exit(), 0));
  EXPECT_TRUE(first.wait_for_line("window main set_focus")) << first.output();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket_)));
  first.signal(SIGTERM);
  EXPECT_TRUE(exited_with(first.wait_for_exit(), 0));
}

// A peer that connects and never closes is dropped after a while; the launch behind it gets
// through and brings the window forward.
TEST_F(SingleInstanceProcessTest, PeerThatNeverClosesDoesNotBlockTheNextLaunch) {
  store_hidden_window();
  auto running = start_program({"zelvar", "--minimized"});
  ASSERT_TRUE(running.wait_for_line("create_window main")) << running.output();
  toolkit::UniqueFd stalled = connect_to(socket_);
  ASSERT_TRUE(stalled) << std::strerror(errno);
  ASSERT_EQ(write(stalled.get(), "/", 1), 1);  // a start, and then nothing

  auto second = start_program({"zelvar"});
  EXPECT_TRUE(exited_with(second.wait_for_exit(), 0));
  EXPECT_TRUE(running.wait_for_line("window main set_focus")) << running.output();
  EXPECT_EQ(running.lines_equal_to("window main set_focus"), 1);  // the stalled peer: nothing
  running.signal(SIGTERM);
  EXPECT_TRUE(exited_with(running.wait_for_exit(), 0));
}

// What an instance sees of a launch that has a token: the token alone on the token channel,
// then on the instance socket exactly the bytes of a launch without one.
TEST_F(SingleInstanceProcessTest, TokenTravelsApartAndTheMessageKeepsItsBytes) {
  toolkit::UniqueFd instance(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  toolkit::UniqueFd tokens(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  for (auto [fd, path] : {std::pair{instance.get(), socket_}, {tokens.get(), token_socket_}}) {
    sockaddr_un address{.sun_family = AF_UNIX};
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(fd, 8), 0);
  }
  auto launch = launch_with("XDG_ACTIVATION_TOKEN", "wl-token_1", {"zelvar", "--minimized"});

  toolkit::UniqueFd token_connection(accept(tokens.get(), nullptr, nullptr));
  ASSERT_TRUE(token_connection);
  EXPECT_EQ(read_all(token_connection.get()), "wl-token_1");
  token_connection.reset();  // stored: the launch goes on to the message
  toolkit::UniqueFd message_connection(accept(instance.get(), nullptr, nullptr));
  ASSERT_TRUE(message_connection);
  EXPECT_EQ(
      read_all(message_connection.get()),
      encode_launch_message(std::filesystem::current_path().string(), {"zelvar", "--minimized"}));
  EXPECT_TRUE(exited_with(launch.wait_for_exit(), 0));
}

TEST_F(SingleInstanceProcessTest, RunningInstancePresentsTheWindowWithTheLaunchToken) {
  store_hidden_window();
  auto running = start_program({"zelvar", "--minimized"});
  ASSERT_TRUE(running.wait_for_line("create_window main")) << running.output();
  EXPECT_TRUE(is_socket(token_socket_));

  // The Wayland token first, the X11 startup id when there is no Wayland one.
  for (auto [name, token] : {std::pair{"XDG_ACTIVATION_TOKEN", "wayland-1d8e"},
                             {"DESKTOP_STARTUP_ID", "launcher-42-host-zelvar_TIME123"}}) {
    SCOPED_TRACE(name);
    auto launch = launch_with(name, token, {"zelvar"});
    EXPECT_TRUE(exited_with(launch.wait_for_exit(), 0));
    EXPECT_TRUE(running.wait_for_line(std::string("window main present ") + token))
        << running.output();
  }

  // A token is only for the launch that sent it: a stray one does not go to the next launch.
  {
    toolkit::UniqueFd stray = connect_to(token_socket_);
    ASSERT_TRUE(stray);
    ASSERT_EQ(write(stray.get(), "stray", 5), 5);
    shutdown(stray.get(), SHUT_WR);
    EXPECT_EQ(read_all(stray.get()), "");  // closed once stored
  }
  auto plain = start_program({"zelvar"});
  EXPECT_TRUE(exited_with(plain.wait_for_exit(), 0));
  EXPECT_TRUE(running.wait_for_line("window main set_focus")) << running.output();

  // An instance without a token channel (an older version) still takes the launch.
  std::filesystem::remove(token_socket_);
  auto older = launch_with("XDG_ACTIVATION_TOKEN", "unheard", {"zelvar"});
  EXPECT_TRUE(exited_with(older.wait_for_exit(), 0));
  EXPECT_TRUE(running.wait_for_line("window main set_focus", 2)) << running.output();
  EXPECT_EQ(running.output().find("stray"), std::string::npos);
  EXPECT_EQ(running.output().find("unheard"), std::string::npos);

  running.signal(SIGTERM);
  EXPECT_TRUE(exited_with(running.wait_for_exit(), 0));
}

// Whether `process` has the file `name` open (here: the lock file a launch waits on).
bool has_open_file(const ChildProcess& process, const std::string& name) {
  std::error_code error;
  for (std::filesystem::directory_iterator
           it("/proc/" + std::to_string(process.pid()) + "/fd", error),
       end;
       !error && it != end; it.increment(error)) {
    auto target = std::filesystem::read_symlink(it->path(), error);
    if (!error && target.filename() == name)
      return true;
  }
  return false;
}

// A launch that found no instance and has not listened yet (held there by the test) keeps a
// second launch from doing the same: the second one waits its turn, then finds the first and
// hands over, instead of becoming a second instance whose socket the first would take over.
TEST_F(SingleInstanceProcessTest, ALaunchBetweenItsCheckAndItsBindMakesTheNextOneWait) {
  store_hidden_window();
  auto gate = home_.root() / "gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  auto first =
      launch_with("ZELVAR_TEST_HOLD_BEFORE_LISTENING", gate.string(), {"zelvar", "--minimized"});
  ASSERT_TRUE(first.wait_for_line("held before listening")) << first.output();

  auto second = start_program({"zelvar", "--minimized"});
  // The second launch reaches the lock (or, were there none, starts an instance of its own).
  ASSERT_TRUE(eventually([&] {
    return has_open_file(second, "instance.lock") ||
           second.wait_for_exit(std::chrono::milliseconds(0)) || !second.output().empty();
  }));
  std::ofstream(gate) << "go\n";

  EXPECT_TRUE(exited_with(second.wait_for_exit(), 0)) << second.output();
  EXPECT_EQ(second.output(), "");
  ASSERT_TRUE(first.wait_for_line("window main set_focus")) << first.output();
  first.signal(SIGTERM);
  EXPECT_TRUE(exited_with(first.wait_for_exit(), 0));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket_)));
}

// Launches started together, again and again: every time exactly one of them stays as the
// instance and the others hand over to it.
TEST_F(SingleInstanceProcessTest, LaunchesStartedTogetherMakeOneInstance) {
  constexpr int kRounds = 10;
  constexpr std::size_t kLaunches = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::unique_ptr<ChildProcess>> launches;
    for (std::size_t i = 0; i < kLaunches; ++i)
      launches.push_back(std::make_unique<ChildProcess>(
          std::vector<std::string>{"zelvar", "--minimized"},
          ChildOptions{.program = ZELVAR_INSTANCE_PROGRAM, .output = Output::Pipe}));
    auto ended = [&] {
      std::size_t count = 0;
      for (auto& launch : launches)
        count += launch->wait_for_exit(std::chrono::milliseconds(0)) ? 1 : 0;
      return count;
    };
    ASSERT_TRUE(eventually([&] { return ended() == kLaunches - 1; }));
    for (auto& launch : launches) {
      auto status = launch->wait_for_exit(std::chrono::milliseconds(0));
      if (status) {
        EXPECT_TRUE(exited_with(status, 0));
        continue;
      }
      ASSERT_TRUE(launch->wait_for_line("create_window main")) << launch->output();
      launch->signal(SIGTERM);
      EXPECT_TRUE(exited_with(launch->wait_for_exit(), 0));
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket_)));
  }
}

// Peers that connect and send nothing, or trickle a byte now and then, hold neither channel: a
// real launch behind them brings the window forward with its token.
TEST_F(SingleInstanceProcessTest, StalledPeersHoldNeitherChannel) {
  store_hidden_window();
  auto running = start_program({"zelvar", "--minimized"});
  ASSERT_TRUE(running.wait_for_line("create_window main")) << running.output();
  std::vector<toolkit::UniqueFd> stalled;
  for (int i = 0; i < 8; ++i) {
    for (const auto& path : {socket_, token_socket_}) {
      stalled.push_back(connect_to(path));
      ASSERT_TRUE(stalled.back()) << std::strerror(errno);
      if (i % 2 == 0) {
        ASSERT_EQ(write(stalled.back().get(), "x", 1), 1);
      }
    }
  }

  auto launch = launch_with("XDG_ACTIVATION_TOKEN", "behind-the-stalled", {"zelvar"});
  EXPECT_TRUE(exited_with(launch.wait_for_exit(), 0));
  EXPECT_TRUE(running.wait_for_line("window main present behind-the-stalled")) << running.output();
  running.signal(SIGTERM);
  EXPECT_TRUE(exited_with(running.wait_for_exit(), 0));
}

// A token waits for the message of its own sender only, and only for a while: a later launch
// that happens to get the same process id is not given it.
TEST(ActivationChannel, TokensAreForTheirSenderAndOnlyForAWhile) {
  ActivationTokens tokens;
  auto start = ActivationTokens::Clock::now();
  tokens.put(100, "for-100", start);
  tokens.put(200, "for-200", start);
  tokens.put(300, "not a token", start);
  EXPECT_EQ(tokens.take(300, start), "");
  EXPECT_EQ(tokens.take(100, start + std::chrono::seconds(1)), "for-100");
  EXPECT_EQ(tokens.take(100, start + std::chrono::seconds(1)), "");  // taken once
  EXPECT_EQ(tokens.take(200, start + ActivationTokens::kKeptFor + std::chrono::seconds(1)), "");
}

TEST(ActivationChannel, PathAndTokenChecks) {
  EXPECT_EQ(activation_channel_path("/tmp/app_zelvar_desktop_si.sock"),
            "/tmp/app_zelvar_desktop_si_token.sock");
  struct Row {
    std::string token;
    bool valid;
  };
  for (const auto& row : std::vector<Row>{{"wayland-1d8e", true},
                                          {"kde-42_TIME1234", true},
                                          {std::string(4096, 'a'), true},
                                          {std::string(4097, 'a'), false},
                                          {"", false},
                                          {"with space", false},
                                          {"line\nbreak", false},
                                          {"caf\xC3\xA9", false}}) {
    SCOPED_TRACE(row.token.substr(0, 20));
    EXPECT_EQ(is_valid_activation_token(row.token), row.valid);
  }
}

}  // namespace
}  // namespace zelvar
