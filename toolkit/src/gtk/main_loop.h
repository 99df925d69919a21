#pragma once

#include <functional>

namespace toolkit {

// Queues `task` to the default GLib main context from any thread. The task always runs from
// the loop, never inside the caller, even when the caller is on the main thread.
void post_to_main_loop(std::function<void()> task);

}  // namespace toolkit
