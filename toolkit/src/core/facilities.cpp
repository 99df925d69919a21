#include "toolkit/facilities.h"

namespace toolkit {

Facility notification_facility() {
  return Facility{.name = "notification", .page_namespace = "notification"};
}

Facility opener_facility() {
  return Facility{.name = "opener", .page_namespace = "opener"};
}

}  // namespace toolkit
