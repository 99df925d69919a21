#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "launcher/hand_over.h"
#include "launcher/launch_message.h"
#include "launcher/unix_socket.h"
#include "toolkit/facility.h"

namespace zelvar {

// Called on the main thread with what a later launch handed over to this instance.
using SecondLaunchHandler = std::function<void(toolkit::App&, const LaunchMessage&)>;

struct SingleInstanceSettings {
  // The folder that holds the instance socket. The program always uses the shared temporary
  // folder; tests pass a folder of their own so that they never meet a real instance.
  std::string folder = kSharedInstanceFolder;
  // How long one connection may take to deliver its message, and how large the message may
  // be: a peer that stalls or never closes is dropped so that later launches get through.
  std::chrono::milliseconds read_timeout{5000};
  std::size_t max_message_bytes = 4 * 1024 * 1024;  // twice the largest Linux command line
  // Tests only: runs after the check for a running instance found none and before this process
  // listens, so that a test can hold a launch there while another one starts.
  std::function<void()> before_listening;
};

// Registered by the facility: whether this process is the instance that later launches reach.
// A process that runs on without single-instance handling (neither socket path was usable) is
// not, and must leave what only the instance may do (counting a start of a new version) alone.
struct InstanceRole {
  bool listening = false;
};

// True when an instance of the program listens at its channel in `folder`, or at its private
// channel in the runtime folder (where it listens when the shared path is not usable). Read from
// the kernel's table of listening sockets, never by connecting: a connection is a launch, which
// would bring the instance's window forward.
bool another_instance_runs(const std::string& folder, std::string_view identifier);

// The first facility of the program: hands a later launch over to the running instance and
// ends it with status 0, or listens for later launches.
//
// The check for a running instance and the bind are one step: launches of this user take turns
// under a lock file in a private folder (see private_lock.h), so that two launches at once (a
// double click, a login start and a click) make one instance. A socket something listens on is
// never removed.
//
// The socket's first place is in `folder`, where instances of every version look. When that
// path is not usable by this user (another user's file is there), the user's own runtime
// folder ($XDG_RUNTIME_DIR, when it is a private folder of this user) holds it instead. A
// launch looks in both places before it starts listening, so it finds an instance in either.
toolkit::Facility single_instance_facility(SecondLaunchHandler on_second_launch,
                                           SingleInstanceSettings settings = {});

}  // namespace zelvar
