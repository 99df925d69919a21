#include <gtest/gtest.h>

#include "web_notifications.h"

namespace toolkit {
namespace {

// A page that asks for the notification permission is never on a notifying origin's list by
// the time it asks; whether the window may still grant it.
TEST(NotificationPermission, GrantedOnlyToAListedPageInAWindowThatShowsAndKeepsFramesToIt) {
  const std::vector<std::string> origins = {"https://app.example", "http://localhost:3100"};
  struct Case {
    const char* page_origin;
    FramePolicy frames;
    bool shows;
    bool granted;
  };
  const Case cases[] = {
      {"https://app.example", FramePolicy::SameOrigin, true, true},
      {"http://localhost:3100", FramePolicy::SameOrigin, true, true},
      // Another origin, the same host on another port or scheme, or a subdomain.
      {"https://other.example", FramePolicy::SameOrigin, true, false},
      {"http://localhost:3101", FramePolicy::SameOrigin, true, false},
      {"http://app.example", FramePolicy::SameOrigin, true, false},
      {"https://sub.app.example", FramePolicy::SameOrigin, true, false},
      // The program's own pages, and pages without an origin (about:blank, data:).
      {"zelvar://localhost", FramePolicy::SameOrigin, true, false},
      {"", FramePolicy::SameOrigin, true, false},
      // Frames of any origin may be the one asking: the window cannot tell.
      {"https://app.example", FramePolicy::Any, true, false},
      // A window that shows no notification gives no permission for them.
      {"https://app.example", FramePolicy::SameOrigin, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grants_notification_permission(c.page_origin, c.frames, c.shows, origins), c.granted)
        << c.page_origin << " frames " << static_cast<int>(c.frames) << " shows " << c.shows;
  }
  EXPECT_FALSE(
      grants_notification_permission("https://app.example", FramePolicy::SameOrigin, true, {}));
}

}  // namespace
}  // namespace toolkit
