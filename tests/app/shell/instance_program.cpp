// The whole program on the headless backend, for tests that start it as a real process.
// It takes the folder of its instance socket from ZELVAR_TEST_SOCKET_FOLDER (this test program
// only: the real one always uses the shared temporary folder), writes every call the program
// makes on the backend to its standard output, one per line, as they happen, and ends through
// the ordinary exit sequence on SIGTERM. With ZELVAR_TEST_HOLD_BEFORE_LISTENING naming a FIFO, a
// start that found no instance prints "held before listening" and waits there until a line comes
// through the FIFO, so that a test can start another launch meanwhile.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "headless_backend.h"
#include "program/context.h"
#include "startup.h"

int main(int argc, char** argv) {
  const char* folder = std::getenv("ZELVAR_TEST_SOCKET_FOLDER");
  if (folder == nullptr) {
    std::fprintf(stderr, "ZELVAR_TEST_SOCKET_FOLDER is not set\n");
    return 2;
  }
  // Blocked here, before any thread exists, so that only sigwait below sees the signal.
  sigset_t termination;
  sigemptyset(&termination);
  sigaddset(&termination, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &termination, nullptr);

  auto backend = std::make_unique<toolkit::HeadlessBackend>();
  auto* headless = backend.get();
  zelvar::SingleInstanceSettings single_instance{.folder = folder};
  if (const char* gate = std::getenv("ZELVAR_TEST_HOLD_BEFORE_LISTENING")) {
    single_instance.before_listening = [gate = std::string(gate)] {
      std::printf("held before listening\n");
      std::fflush(stdout);
      std::string line;
      std::getline(std::ifstream(gate), line);
    };
  }
  auto app =
      zelvar::build_or_abort(zelvar::make_builder(std::move(single_instance)),
                             zelvar::make_context(zelvar::embedded_sources()), std::move(backend),
                             std::vector<std::string>(argv, argv + argc));

  std::thread([app = app.get(), termination] {
    int signal = 0;
    sigwait(&termination, &signal);
    app->exit(0);
  }).detach();
  std::thread([headless] {
    std::size_t printed = 0;
    for (;;) {
      auto calls = headless->calls();
      for (; printed < calls.size(); ++printed)
        std::printf("%s\n", calls[printed].c_str());
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }).detach();
  app->run(zelvar::on_run_event);
}
