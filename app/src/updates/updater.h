#pragma once

#include "toolkit/facility.h"

namespace zelvar {

// The updater facility: at start-up it reads the updater settings (invalid ones, or an endpoint
// that is not https without the insecure-transport setting, fail the start), follows the trial
// of a freshly installed version (trial.h: counts the start, or brings the previous version
// back) and removes what an interrupted installation left beside the bundle; at exit it stops
// the periodic task.
toolkit::Facility updater_facility();

}  // namespace zelvar
