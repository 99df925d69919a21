#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "toolkit/window.h"

// Declared here so that the decision below can be built without the WebKit headers.
using WebKitWebContext = struct _WebKitWebContext;

namespace toolkit {

// The standard web notifications (`new Notification(...)`): which origins may show them, and
// the answer to a page that asks for the permission.
//
// WebKit learns the notifying origins when each web process starts, so their pages read
// "granted" from the start. A page that asks all the same (WebKit passes on only requests made
// during a click) is granted when it is on a notifying origin; WebKit does not tell which frame
// asks, so only a window that keeps frames to its page's origin, and shows notifications at
// all, may grant it. Every other request is refused.

// Remembers `origins` and hands them to each new web process of `context`. Once, before the
// first web view.
void allow_page_notifications(WebKitWebContext* context, std::vector<std::string> origins);
const std::vector<std::string>& notifying_origins();

bool grants_notification_permission(std::string_view page_origin, FramePolicy frames,
                                    bool shows_notifications,
                                    const std::vector<std::string>& origins);

}  // namespace toolkit
