#pragma once

#include "toolkit/facility.h"

namespace zelvar {

toolkit::Facility window_state_facility();

}  // namespace zelvar
