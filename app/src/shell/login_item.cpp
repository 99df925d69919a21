#include "shell/login_item.h"

namespace zelvar {

toolkit::Facility login_item_facility() {
  return toolkit::Facility{.name = "autostart", .page_namespace = "autostart"};
}

}  // namespace zelvar
