#include "shell/single_instance.h"

namespace zelvar {

toolkit::Facility single_instance_facility(SecondLaunchHandler on_second_launch) {
  (void)on_second_launch;
  return toolkit::Facility{.name = "single-instance"};
}

}  // namespace zelvar
