#pragma once

#include <functional>

#include "toolkit/facility.h"

namespace zelvar {

// Called on the main thread when a later launch hands over to this instance.
using SecondLaunchHandler = std::function<void(toolkit::App&)>;

toolkit::Facility single_instance_facility(SecondLaunchHandler on_second_launch);

}  // namespace zelvar
