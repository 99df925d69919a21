#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/launch_message.h"
#include "toolkit/facility.h"

namespace zelvar {

// Called on the main thread with what a later launch handed over to this instance.
using SecondLaunchHandler = std::function<void(toolkit::App&, const LaunchMessage&)>;

struct SingleInstanceSettings {
  // The folder that holds the instance socket. The program always uses the shared temporary
  // folder; tests pass a folder of their own so that they never meet a real instance.
  std::string folder = "/tmp";
};

// True when an instance of the program listens at its channel in `folder`. The check connects
// and hangs up without a message, which a running instance ignores.
bool another_instance_runs(const std::string& folder, std::string_view identifier);

// The first facility of the program: hands a later launch over to the running instance and
// ends it with status 0, or listens for later launches.
toolkit::Facility single_instance_facility(SecondLaunchHandler on_second_launch,
                                           SingleInstanceSettings settings = {});

}  // namespace zelvar
