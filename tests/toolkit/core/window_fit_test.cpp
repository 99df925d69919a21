/*
 * Checks the arithmetic that places a window on a monitor, using plain numbers and no display.
 * Each table row goes through fit_into_work_area for the rectangle and through fit_minimum_size
 * for the smallest size, and the two results are compared apart, as neither call receives the
 * other's answer. The second test covers where the work area comes from and which monitor a window
 * opens on.
 */
#include <gtest/gtest.h>

#include "toolkit/window_fit.h"

namespace toolkit {
namespace {

// A window's stored or asked place and size against a monitor's work area at a scale, with the
// window's minimum size in logical pixels.
struct FitCase {
  const char* what;
  PhysicalRect window;
  // Physical pixels per logical pixel. It reaches only the minimum size, so a stored 1360 x 860
  // window stays that size at scale 2.
  double scale;
  PhysicalRect work_area;
  LogicalSize minimum;
  PhysicalRect fitted;
  // The minimum after scaling and capping to the work area: a height of 560 at scale 2 is 1120,
  // cut to 1000 on a 1600 x 1000 area.
  PhysicalSize fitted_minimum;
};

TEST(WindowFit, KeepsWindowsInsideTheWorkArea) {
  const FitCase cases[] = {
      {"fits: left as stored",
       {{100, 80}, {1360, 860}},
       1.0,
       {{0, 0}, {1920, 1080}},
       {380, 560},
       {{100, 80}, {1360, 860}},
       {380, 560}},
      {"exactly the work area: left as stored",
       {{0, 0}, {1920, 1080}},
       1.0,
       {{0, 0}, {1920, 1080}},
       {380, 560},
       {{0, 0}, {1920, 1080}},
       {380, 560}},
      {"scale 2 on 1600 x 1000: too tall, the minimum gives way",
       {{300, 0}, {1000, 1120}},
       2.0,
       {{0, 0}, {1600, 1000}},
       {380, 560},
       {{300, 0}, {1000, 1000}},
       {760, 1000}},
      {"default 1360 x 860 logical at scale 2 on 1600 x 1000",
       {{0, 0}, {2720, 1720}},
       2.0,
       {{0, 0}, {1600, 1000}},
       {380, 560},
       {{0, 0}, {1600, 1000}},
       {760, 1000}},
      {"stored at scale 1, restored at scale 2 where it fits: physical size kept",
       {{100, 80}, {1360, 860}},
       2.0,
       {{0, 0}, {3840, 2160}},
       {380, 560},
       {{100, 80}, {1360, 860}},
       {760, 1120}},
      {"a panel on top: too tall, moved below the panel, x kept",
       {{100, 20}, {1360, 1040}},
       1.0,
       {{0, 60}, {1920, 1020}},
       {380, 560},
       {{100, 60}, {1360, 1020}},
       {380, 560}},
      {"too wide on a monitor to the right: height and y kept",
       {{2000, 50}, {1500, 900}},
       1.0,
       {{1920, 0}, {1280, 1024}},
       {380, 560},
       {{1920, 50}, {1280, 900}},
       {380, 560}},
      {"too large both ways on a monitor to the left",
       {{-1500, -20}, {1600, 1200}},
       1.0,
       {{-1280, 0}, {1280, 1024}},
       {380, 560},
       {{-1280, 0}, {1280, 1024}},
       {380, 560}},
      {"fractional scale: the minimum rounds, then gives way",
       {{0, 0}, {1200, 700}},
       1.5,
       {{0, 0}, {1280, 720}},
       {380, 560},
       {{0, 0}, {1200, 700}},
       {570, 720}},
      {"a work area smaller than the minimum both ways",
       {{0, 0}, {800, 600}},
       1.0,
       {{0, 0}, {320, 480}},
       {380, 560},
       {{0, 0}, {320, 480}},
       {320, 480}},
      {"no work area told: nothing limits",
       {{5, 5}, {5000, 4000}},
       2.0,
       {{0, 0}, {0, 0}},
       {380, 560},
       {{5, 5}, {5000, 4000}},
       {760, 1120}},
  };
  for (const auto& fit : cases) {
    SCOPED_TRACE(fit.what);
    PhysicalRect fitted = fit_into_work_area(fit.window, fit.work_area);
    EXPECT_EQ(fitted.position, fit.fitted.position);
    EXPECT_EQ(fitted.size, fit.fitted.size);
    // Only the area's size is passed, as a minimum has no position. A 0 x 0 area sets no cap, so
    // the last row keeps the full 760 x 1120.
    EXPECT_EQ(fit_minimum_size(fit.minimum, fit.scale, fit.work_area.size), fit.fitted_minimum);
  }
}

TEST(WindowFit, UsesTheWorkAreaWhereTheSystemTellsOneAndOpensOnThePrimaryMonitor) {
  Monitor left{.name = "left", .position = {-1280, 0}, .size = {1280, 1024}};
  Monitor right{.name = "right",
                .position = {0, 0},
                .size = {1920, 1080},
                .work_area = {{0, 32}, {1920, 1048}},
                .primary = true};
  // No work area was given for this monitor, so its whole rectangle is used.
  EXPECT_EQ(usable_area(left), (PhysicalRect{{-1280, 0}, {1280, 1024}}));
  EXPECT_EQ(usable_area(right), (PhysicalRect{{0, 32}, {1920, 1048}}));

  // The primary monitor wins although it comes second. Without a primary the first in the list is
  // taken, and an empty list gives no monitor.
  EXPECT_EQ(opening_monitor({left, right})->name, "right");
  right.primary = false;
  EXPECT_EQ(opening_monitor({left, right})->name, "left");
  EXPECT_FALSE(opening_monitor({}).has_value());
}

}  // namespace
}  // namespace toolkit
