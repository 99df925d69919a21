// A second launch of the program while a first one runs, timed from spawn to its exit with
// status 0, side by side with two floors that only connect and write 64 bytes: one plain, one
// linked against GTK 3 and WebKitGTK 4.1. The second launch goes through the launcher
// (bin/zelvar), which hands over without loading the toolkit. The three kinds take turns, so
// that the noise of a shared machine falls on all of them alike.
//
// Then the first launch, from spawn until the instance listens, through the launcher and
// straight from the program proper (zelvar-app): the launcher's check and its one more exec are
// all that tells them apart.
//
// Usage (needs a display for the first instance):
//   tests/support/private-desktop --no-window-manager build/bench/handoff/handoff_bench
//       [RUNS [FIRST_LAUNCH_RUNS]]
#include <signal.h>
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
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSocket = "/tmp/app_zelvar_desktop_si.sock";

struct Kind {
  const char* name;
  std::vector<std::string> args;
  std::vector<double> milliseconds;
};

// Starts `args`; nothing when it cannot.
std::unique_ptr<zelvar::ChildProcess> spawn(const std::vector<std::string>& args) {
  try {
    return std::make_unique<zelvar::ChildProcess>(args);
  } catch (const std::system_error&) {
    return nullptr;
  }
}

// Spawns `args` and waits for it; the time taken, or a negative number when it did not end
// with status 0.
double timed_run(const std::vector<std::string>& args) {
  auto start = Clock::now();
  auto launch = spawn(args);
  if (!launch)
    return -1;
  int status = launch->wait();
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

// Waits until `path` accepts connections; false after `limit`.
bool wait_for_listener(const char* path, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  while (!accepts_connections(path)) {
    if (Clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

// Ends a first instance through its ordinary exit sequence and waits until its socket is gone.
void stop_instance(zelvar::ChildProcess& instance, const char* path) {
  instance.signal(SIGTERM);
  instance.wait();
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (std::filesystem::exists(std::filesystem::symlink_status(path)) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Spawns `args` as a first instance and times it until it listens; negative when it never did.
double timed_first_launch(const std::vector<std::string>& args) {
  auto start = Clock::now();
  auto instance = spawn(args);
  if (!instance)
    return -1;
  bool listening = wait_for_listener(kSocket, std::chrono::seconds(60));
  auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  stop_instance(*instance, kSocket);
  return listening ? took : -1;
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 50;
  int first_runs = argc > 2 ? std::atoi(argv[2]) : 15;
  if (runs < 1 || first_runs < 0) {
    std::fprintf(stderr, "usage: %s [RUNS [FIRST_LAUNCH_RUNS]]\n", argv[0]);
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
  zelvar::TempDir home("zelvar-handoff");
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);

  auto first = spawn({ZELVAR_PROGRAM, "--minimized"});
  if (!first || !wait_for_listener(kSocket, std::chrono::seconds(60))) {
    std::fprintf(stderr, "handoff_bench: the first instance never listened\n");
    return 1;  // a first instance that runs is killed as it goes
  }

  std::vector<Kind> kinds = {
      {"zelvar second launch (launcher)", {ZELVAR_PROGRAM, "--minimized"}, {}},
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

  stop_instance(*first, kSocket);

  // The first launch, each way in turn; the first round of each is not counted.
  std::vector<Kind> first_kinds = {
      {"first launch through the launcher", {ZELVAR_PROGRAM, "--minimized"}, {}},
      {"first launch of zelvar-app itself", {GUI_PROGRAM, "--minimized"}, {}},
  };
  for (int run = 0; run <= first_runs && first_runs > 0; ++run) {
    for (auto& kind : first_kinds) {
      double took = timed_first_launch(kind.args);
      if (took < 0)
        ++failures;
      else if (run > 0)
        kind.milliseconds.push_back(took);
    }
  }

  std::printf("hand-over, spawn to exit 0, %d runs each (ms)\n", runs);
  std::printf("%-36s %8s %8s %8s\n", "", "median", "p10", "p90");
  auto print_kinds = [](const std::vector<Kind>& list) {
    for (auto& kind : list) {
      if (kind.milliseconds.empty())
        continue;
      std::printf("%-36s %8.2f %8.2f %8.2f\n", kind.name, percentile(kind.milliseconds, 0.5),
                  percentile(kind.milliseconds, 0.1), percentile(kind.milliseconds, 0.9));
    }
  };
  print_kinds(kinds);
  if (failures > 0 || kinds[0].milliseconds.empty() || kinds[1].milliseconds.empty() ||
      kinds[2].milliseconds.empty()) {
    std::fprintf(stderr, "handoff_bench: %d launches did not end with status 0\n", failures);
    return 1;
  }
  double program = percentile(kinds[0].milliseconds, 0.5);
  double plain = percentile(kinds[1].milliseconds, 0.5);
  double linked = percentile(kinds[2].milliseconds, 0.5);
  std::printf("ratio zelvar / plain floor:  %.2f (target <= 2.00)\n", program / plain);
  std::printf("ratio zelvar / linked floor: %.2f\n", program / linked);
  std::printf("ratio linked / plain floor:  %.2f\n", linked / plain);
  if (first_runs > 0 && !first_kinds[0].milliseconds.empty() &&
      !first_kinds[1].milliseconds.empty()) {
    std::printf("\nfirst launch, spawn until the instance listens, %d runs each (ms)\n",
                first_runs);
    std::printf("%-36s %8s %8s %8s\n", "", "median", "p10", "p90");
    print_kinds(first_kinds);
    std::printf("launcher - direct, medians: %+.2f ms\n",
                percentile(first_kinds[0].milliseconds, 0.5) -
                    percentile(first_kinds[1].milliseconds, 0.5));
  }
  return 0;
}
