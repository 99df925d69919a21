/*
 * Reports a broken thread rule on stderr and ends the process.
 */
#include "toolkit/thread_check.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace toolkit {

void fail_thread_check(std::string_view message) {
  // The explicit length is needed because a string_view need not end in a NUL.
  std::fprintf(stderr, "toolkit: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

void ThreadChecker::fail_what_outside_its_thread(std::string_view what) {
  fail_thread_check(std::string(what) + " called outside its thread");
}

}  // namespace toolkit
