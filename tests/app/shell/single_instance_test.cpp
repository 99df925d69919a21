#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "headless_backend.h"
#include "launcher/launch_message.h"
#include "launcher/unix_socket.h"
#include "printers.h"
#include "shell/single_instance.h"
#include "temporary_home.h"
#include "toolkit/app.h"
#include "toolkit/unique_fd.h"
#include "watchdog.h"

namespace zelvar {

namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;

sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un address{.sun_family = AF_UNIX};
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  return address;
}

// A listening socket of the test's own at `path`.
toolkit::UniqueFd listen_at(const std::filesystem::path& path) {
  toolkit::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  auto address = address_of(path);
  EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_EQ(listen(fd.get(), 8), 0);
  return fd;
}

void send_to(const std::filesystem::path& path, const std::string& bytes) {
  toolkit::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto address = address_of(path);
  ASSERT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0)
      << std::strerror(errno);
  ASSERT_EQ(write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

bool anything_at(const std::filesystem::path& path) {
  return std::filesystem::exists(std::filesystem::symlink_status(path));
}

// A shell with only the single-instance facility, on the headless backend, recording what
// reaches its second-launch handler.
class SingleInstanceTest : public ::testing::Test {
 protected:
  struct Handed {
    LaunchMessage message;
    bool on_main_thread = false;
  };

  std::unique_ptr<toolkit::App> build(const std::string& folder,
                                      SingleInstanceSettings settings = {}) {
    settings.folder = folder;
    toolkit::Builder builder;
    builder.facility(single_instance_facility(
        [this](toolkit::App& app, const LaunchMessage& message) {
          handed_.push_back({message, app.is_main_thread()});
          if (handed_.size() == expected_)
            app.exit(0);
        },
        std::move(settings)));
    toolkit::Context context;
    context.identifier = "app.zelvar.desktop";
    auto app = builder.build(std::move(context), std::make_unique<toolkit::HeadlessBackend>(),
                             {"/usr/bin/zelvar", "--minimized"});
    EXPECT_TRUE(app);
    return app ? std::move(*app) : nullptr;
  }

  // Runs the loop until `count` launches have been handed over; `send` runs meanwhile on
  // another thread.
  void run_until_handed(toolkit::App& app, std::size_t count, std::function<void()> send) {
    Watchdog watchdog;
    expected_ = count;
    app.post([&app, send] { app.spawn(send); });
    app.run_until_exit({});
  }

  TemporaryHome home_;
  std::filesystem::path socket_ = channel_path(home_.root().string(), "app.zelvar.desktop");
  std::filesystem::path private_socket_ =
      channel_path(home_.runtime().string(), "app.zelvar.desktop");
  std::vector<Handed> handed_;
  std::size_t expected_ = 0;
};

TEST_F(SingleInstanceTest, ListensPrivatelyAndRemovesTheSocketAtExit) {
  auto app = build(home_.root().string());
  struct stat status {};
  ASSERT_EQ(lstat(socket_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  run_until_handed(*app, 3, [this] {
    send_to(socket_, "/home/u\0\0/usr/bin/zelvar\0--minimized"s);
    send_to(socket_, "/bad\0\0zelvar\xFF"s);  // not UTF-8: dropped
    send_to(socket_, "no separator");
    send_to(socket_, "");
  });
  ASSERT_EQ(handed_.size(), 3u);
  EXPECT_EQ(handed_[0].message, (LaunchMessage{"/home/u", {"/usr/bin/zelvar", "--minimized"}}));
  EXPECT_EQ(handed_[1].message, (LaunchMessage{"", {""}}));
  EXPECT_EQ(handed_[2].message, (LaunchMessage{"", {""}}));
  EXPECT_TRUE(handed_[0].on_main_thread && handed_[1].on_main_thread && handed_[2].on_main_thread);
  EXPECT_FALSE(anything_at(socket_));
}

TEST_F(SingleInstanceTest, StaleSocketIsReplaced) {
  {
    toolkit::UniqueFd stale = listen_at(socket_);  // closed at once: connecting is refused
  }
  ASSERT_TRUE(anything_at(socket_));
  auto app = build(home_.root().string());
  run_until_handed(*app, 1, [this] { send_to(socket_, "/\0\0zelvar"s); });
  EXPECT_EQ(handed_.size(), 1u);
}

// What --uninstall asks before it removes anything: an instance is found at the shared path and,
// when that path was not usable, in the runtime folder.
TEST_F(SingleInstanceTest, ARunningInstanceIsFoundAtEitherPlace) {
  const std::string folder = home_.root().string();
  EXPECT_FALSE(another_instance_runs(folder, "app.zelvar.desktop"));
  {
    auto app = build(folder);
    EXPECT_TRUE(another_instance_runs(folder, "app.zelvar.desktop"));
  }
  EXPECT_FALSE(another_instance_runs(folder, "app.zelvar.desktop"));

  std::filesystem::create_symlink(home_.root() / "elsewhere.sock", socket_);
  {
    auto app = build(folder);
    ASSERT_TRUE(anything_at(private_socket_));
    EXPECT_TRUE(another_instance_runs(folder, "app.zelvar.desktop"));
  }
  EXPECT_FALSE(another_instance_runs(folder, "app.zelvar.desktop"));
}

// When the shared path cannot be used (here: a symbolic link to a socket that would answer,
// a path longer than a socket address holds, a folder that does not exist), nothing there is
// connected to or removed, and the instance listens in the user's runtime folder instead.
TEST_F(SingleInstanceTest, UnusableSharedPathFallsBackToTheRuntimeFolder) {
  auto target = home_.root() / "target.sock";
  toolkit::UniqueFd target_listener = listen_at(target);
  std::filesystem::create_symlink(target, socket_);
  {
    auto app = build(home_.root().string());
    EXPECT_TRUE(std::filesystem::is_symlink(socket_));
    EXPECT_LT(accept(target_listener.get(), nullptr, nullptr), 0);
    EXPECT_EQ(errno, EAGAIN);
    run_until_handed(*app, 1, [this] { send_to(private_socket_, "/\0\0zelvar"s); });
    EXPECT_EQ(handed_.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_symlink(socket_));  // the exit hook leaves it too
    EXPECT_FALSE(anything_at(private_socket_));         // and removes its own
  }
  std::filesystem::remove(socket_);

  // The longest path that fits (103 bytes) is used; one byte more goes to the runtime folder.
  std::size_t name_length = std::string("/app_zelvar_desktop_si.sock").size();
  auto long_folder =
      home_.root() / std::string(103 - home_.root().string().size() - 1 - name_length, 'd');
  std::filesystem::create_directories(long_folder);
  auto fitting = channel_path(long_folder.string(), "app.zelvar.desktop");
  ASSERT_EQ(fitting.size(), 103u);
  {
    auto app = build(long_folder.string());
    EXPECT_TRUE(anything_at(fitting));
    EXPECT_FALSE(anything_at(private_socket_));
  }
  auto too_long_folder = long_folder.string() + "d";
  std::filesystem::create_directories(too_long_folder);
  {
    auto app = build(too_long_folder);
    EXPECT_TRUE(std::filesystem::is_empty(too_long_folder));
    EXPECT_TRUE(anything_at(private_socket_));
  }

  auto app = build((home_.root() / "missing").string());
  EXPECT_FALSE(anything_at(home_.root() / "missing"));
  EXPECT_TRUE(anything_at(private_socket_));
}

// Without a private runtime folder there is no second place: the program runs on without
// single-instance handling, and nothing is created anywhere.
TEST_F(SingleInstanceTest, WithoutAPrivateRuntimeFolderAnUnusablePathMeansNoListening) {
  auto missing = (home_.root() / "missing").string();
  auto runtime = home_.runtime();
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"unset", [] { unsetenv("XDG_RUNTIME_DIR"); }},
      {"relative", [] { setenv("XDG_RUNTIME_DIR", "runtime", 1); }},
      {"open to others",
       [&] {
         setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
         std::filesystem::permissions(runtime, std::filesystem::perms::others_exec,
                                      std::filesystem::perm_options::add);
       }},
  };
  for (const auto& [name, prepare] : cases) {
    SCOPED_TRACE(name);
    prepare();
    auto app = build(missing);
    EXPECT_FALSE(anything_at(private_socket_));
    EXPECT_FALSE(anything_at(missing));
  }
}

// A peer that connects and never closes, and one that sends without end, are dropped; the
// launches after them get through.
TEST_F(SingleInstanceTest, StalledOrEndlessPeersDoNotHoldUpLaterLaunches) {
  auto app = build(home_.root().string(), {.read_timeout = std::chrono::milliseconds(300),
                                           .max_message_bytes = 64 * 1024});
  toolkit::UniqueFd stalled;
  run_until_handed(*app, 1, [this, &stalled] {
    auto address = address_of(socket_);
    stalled = toolkit::UniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(connect(stalled.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(write(stalled.get(), "/\0\0held", 7), 7);  // and then nothing, never closed
    // More than the limit, then closed: too large to be a launch.
    send_to(socket_, "/\0\0" + std::string(65 * 1024, 'a'));
    send_to(socket_, "/next\0\0zelvar"s);
  });
  ASSERT_EQ(handed_.size(), 1u);
  EXPECT_EQ(handed_[0].message, (LaunchMessage{"/next", {"zelvar"}}));
}

TEST_F(SingleInstanceTest, ConnectionsFromAnotherUserAreIgnored) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to connect as another user";
  auto app = build(home_.root().string());
  // Opened up on purpose, so that only the listener's own check stands in the way.
  ASSERT_EQ(chmod(home_.root().c_str(), 0755), 0);
  ASSERT_EQ(chmod(socket_.c_str(), 0666), 0);
  auto address = address_of(socket_);
  pid_t child = fork();
  if (child == 0) {
    // Async-signal-safe calls only: the test process has other threads.
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
      _exit(3);
    // The listener may already have hung up on it; that is no failure here.
    const char message[] = "/tmp\0\0intruder";
    (void)send(fd, message, sizeof(message) - 1, MSG_NOSIGNAL);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Handled in order: once the next launch arrives, the other user's one has been seen.
  run_until_handed(*app, 1, [this] { send_to(socket_, "/root\0\0zelvar"s); });
  ASSERT_EQ(handed_.size(), 1u);
  EXPECT_EQ(handed_[0].message, (LaunchMessage{"/root", {"zelvar"}}));
}

}  // namespace
}  // namespace zelvar
