#include "shell/window_state.h"

namespace zelvar {

toolkit::Facility window_state_facility() {
  return toolkit::Facility{.name = "window-state", .page_namespace = "windowState"};
}

}  // namespace zelvar
