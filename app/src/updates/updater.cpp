#include "updates/updater.h"

namespace zelvar {

toolkit::Facility updater_facility() {
  return toolkit::Facility{.name = "updater", .page_namespace = "updater"};
}

}  // namespace zelvar
