#pragma once

#include "toolkit/facility.h"

namespace zelvar {

toolkit::Facility updater_facility();

}  // namespace zelvar
