#pragma once

#include "toolkit/facility.h"

namespace toolkit {

// The shell's own facilities for desktop notifications and for opening addresses.
Facility notification_facility();
Facility opener_facility();

}  // namespace toolkit
