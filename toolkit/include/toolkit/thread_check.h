#pragma once

#include <atomic>
#include <string_view>
#include <thread>

namespace toolkit {

// Ends the process with `message` on standard error. For calls made on the wrong thread: such
// a call would corrupt a toolkit object's state or wait for itself, so it must be found the
// first time it happens, in every build (an assert would vanish from release builds).
[[noreturn]] void fail_thread_check(std::string_view message);

// The thread an object belongs to: the one that made it, or the one `bind_to_this_thread`
// names later. Objects of the backends belong to the main thread.
class ThreadChecker {
 public:
  ThreadChecker() : owner_(std::this_thread::get_id()) {}

  // Hands the object to the calling thread; only before other threads can reach the object.
  void bind_to_this_thread() { owner_ = std::this_thread::get_id(); }
  bool on_owner_thread() const { return std::this_thread::get_id() == owner_; }

  // Ends the process with "<what> called outside its thread" unless on the owner thread.
  void check(std::string_view what) const {
    if (!on_owner_thread())
      fail_what_outside_its_thread(what);
  }

 private:
  [[noreturn]] static void fail_what_outside_its_thread(std::string_view what);

  std::atomic<std::thread::id> owner_;  // atomic: read by any thread, set before they run
};

}  // namespace toolkit
