#pragma once

#include "toolkit/facility.h"

namespace zelvar {

toolkit::Facility login_item_facility();

}  // namespace zelvar
