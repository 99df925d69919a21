// A second launch of the program while a first one runs, timed from spawn to its exit with
// status 0, side by side with two floors that only connect and write 64 bytes: one plain, one
// linked against GTK 3 and WebKitGTK 4.1. The three kinds take turns, so that the noise of a
// shared machine falls on all of them alike.
//
// Usage (needs a display for the first instance):
//   tests/support/private-desktop --no-window-manager build/bench/handoff/handoff_bench [RUNS]
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSocket = "/tmp/app_zelvar_desktop_si.sock";

struct Kind {
  const char* name;
  std::vector<std::string> args;
  std::vector<double> milliseconds;
};

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  return pid;
}

// Spawns `args` and waits for it; the time taken, or a negative number when it did not end
// with status 0.
double timed_run(const std::vector<std::string>& args) {
  auto start = Clock::now();
  pid_t pid = spawn(args);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid)
    return -1;
  auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

bool accepts_connections(const char* path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{.sun_family = AF_UNIX};
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 50;
  if (runs < 1) {
    std::fprintf(stderr, "usage: %s [RUNS]\n", argv[0]);
    return 2;
  }
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fprintf(stderr, "handoff_bench: the first instance needs a display\n");
    return 2;
  }
  if (std::filesystem::exists(std::filesystem::symlink_status(kSocket))) {
    std::fprintf(stderr, "handoff_bench: %s exists: another instance runs or left it\n", kSocket);
    return 2;
  }

  // The first instance keeps its window state in a home of its own.
  char home[] = "/tmp/zelvar-handoff-XXXXXX";
  if (mkdtemp(home) == nullptr)
    return 1;
  setenv("HOME", home, 1);
  setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);

  pid_t first = spawn({ZELVAR_PROGRAM, "--minimized"});
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!accepts_connections(kSocket) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!accepts_connections(kSocket)) {
    std::fprintf(stderr, "handoff_bench: the first instance never listened\n");
    kill(first, SIGKILL);
    return 1;
  }

  std::vector<Kind> kinds = {
      {"zelvar second launch", {ZELVAR_PROGRAM, "--minimized"}, {}},
      {"floor: connect + write", {FLOOR_PROGRAM, kSocket}, {}},
      {"floor linked to GTK+WebKitGTK", {LINKED_FLOOR_PROGRAM, kSocket}, {}},
  };
  int failures = 0;
  for (int warm_up = 0; warm_up < 3; ++warm_up) {
    for (auto& kind : kinds)
      (void)timed_run(kind.args);  // fills the page cache; not counted
  }
  for (int run = 0; run < runs; ++run) {
    for (auto& kind : kinds) {
      double took = timed_run(kind.args);
      if (took < 0) {
        ++failures;
      } else {
        kind.milliseconds.push_back(took);
      }
    }
  }

  kill(first, SIGTERM);
  int status = 0;
  waitpid(first, &status, 0);
  std::filesystem::remove_all(home);

  std::printf("hand-over, spawn to exit 0, %d runs each (ms)\n", runs);
  std::printf("%-32s %8s %8s %8s\n", "", "median", "p10", "p90");
  for (auto& kind : kinds) {
    if (kind.milliseconds.empty())
      continue;
    std::printf("%-32s %8.2f %8.2f %8.2f\n", kind.name, percentile(kind.milliseconds, 0.5),
                percentile(kind.milliseconds, 0.1), percentile(kind.milliseconds, 0.9));
  }
  if (failures > 0 || kinds[0].milliseconds.empty() || kinds[1].milliseconds.empty() ||
      kinds[2].milliseconds.empty()) {
    std::fprintf(stderr, "handoff_bench: %d launches did not end with status 0\n", failures);
    return 1;
  }
  double program = percentile(kinds[0].milliseconds, 0.5);
  double plain = percentile(kinds[1].milliseconds, 0.5);
  double linked = percentile(kinds[2].milliseconds, 0.5);
  std::printf("ratio zelvar / linked floor: %.2f (target <= 1.20)\n", program / linked);
  std::printf("ratio zelvar / plain floor:  %.2f\n", program / plain);
  std::printf("ratio linked / plain floor:  %.2f\n", linked / plain);
  return 0;
}
