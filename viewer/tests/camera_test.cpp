/*
 * Checks the orbit camera's starting pose and how frame() fits the view to a model's bounding box.
 * It also checks the limits on orbit() and zoom(), and that eye(), view() and projection() agree
 * on where the target appears.
 */
#include "camera.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model.hpp"

namespace tessary::viewer {
namespace {

// Marks the box as holding something, so frame() fits the view to it instead of treating it as no
// model.
Box box_of(std::array<double, 3> min, std::array<double, 3> max) {
  Box box;
  box.min = min;
  box.max = max;
  box.empty = false;
  return box;
}

TEST(ViewerCamera, StartsAtTheOriginThreeAwayBeforeAnyModel) {
  const Camera camera;
  EXPECT_EQ(camera.target, (Vec3{0, 0, 0}));
  EXPECT_DOUBLE_EQ(camera.distance, 3);
  EXPECT_DOUBLE_EQ(camera.yaw, 0.6);
  EXPECT_DOUBLE_EQ(camera.pitch, 0.35);
}

// Distance is 1.25 times the box diagonal, with a floor. Zero, sub-0.001, NaN and empty boxes all
// give 0.00125, which is a 0.001 diagonal times 1.25. The target is the box centre, so the 3-4-0
// box gives (2.5, 3, 1).
TEST(ViewerCamera, FramesAModelFromOneAndAQuarterDiagonals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    Box box;
    double distance;
    Vec3 target;
  } cases[] = {
      {"a 3-4-0 box: diagonal 5", box_of({1, 1, 1}, {4, 5, 1}), 6.25, {2.5, 3, 1}},
      {"zero size", box_of({2, 2, 2}, {2, 2, 2}), 0.00125, {2, 2, 2}},
      {"just under the smallest diagonal", box_of({0, 0, 0}, {0.0009, 0, 0}), 0.00125, {0.00045, 0, 0}},
      {"a diagonal that is not a number", box_of({0, 0, 0}, {nan, 0, 0}), 0.00125, {nan, 0, 0}},
      {"no model at all", Box{}, 0.00125, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    Camera camera;
    // Orbiting first shows that frame() also puts yaw and pitch back to 0.6 and 0.35, not only the
    // target and distance.
    camera.orbit(100, 100);
    camera.frame(c.box);
    EXPECT_DOUBLE_EQ(camera.distance, c.distance) << c.what;
    EXPECT_DOUBLE_EQ(camera.yaw, 0.6) << c.what;
    EXPECT_DOUBLE_EQ(camera.pitch, 0.35) << c.what;
    // An expected NaN component is skipped, since NaN never compares equal.
    for (int k = 0; k < 3; ++k) {
      if (!std::isnan(c.target[k])) {
        EXPECT_DOUBLE_EQ(camera.target[k], c.target[k]) << c.what;
      }
    }
  }
}

TEST(ViewerCamera, OrbitTurnsAndHoldsThePitch) {
  Camera camera;
  // Each unit of horizontal drag takes 0.008 off yaw and each unit of vertical drag adds 0.008 to
  // pitch, so 10 and 5 give -0.08 and +0.04.
  camera.orbit(10, 5);
  EXPECT_DOUBLE_EQ(camera.yaw, 0.6 - 0.08);
  EXPECT_DOUBLE_EQ(camera.pitch, 0.35 + 0.04);
  // Pitch is clamped to plus or minus 1.45 however far the drag goes.
  camera.orbit(0, 100000);
  EXPECT_DOUBLE_EQ(camera.pitch, 1.45);
  camera.orbit(0, -100000);
  EXPECT_DOUBLE_EQ(camera.pitch, -1.45);
  // NaN and infinite drags leave both angles as they were.
  camera.orbit(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity());
  EXPECT_DOUBLE_EQ(camera.pitch, -1.45);
  EXPECT_DOUBLE_EQ(camera.yaw, 0.6 - 0.08);
}

TEST(ViewerCamera, ZoomScalesTheDistanceWithinItsLimits) {
  Camera camera;
  // A step of 100 multiplies distance by 1.15, that is 1 + 0.0015 per unit. Repeated steps stop at
  // 5000 and 0.0005.
  camera.zoom(100);
  EXPECT_DOUBLE_EQ(camera.distance, 3 * 1.15);
  for (int i = 0; i < 1000; ++i) camera.zoom(10000);
  EXPECT_DOUBLE_EQ(camera.distance, 5000);
  for (int i = 0; i < 1000; ++i) camera.zoom(-600);
  EXPECT_DOUBLE_EQ(camera.distance, 0.0005);
  // One wheel notch past -1/0.0015 would flip the camera through the target; it stops at the limit.
  camera.distance = 2;
  // The factor 1 + 0.0015 * -5000 is -6.5, yet the result is still held at the lower limit.
  camera.zoom(-5000);
  EXPECT_DOUBLE_EQ(camera.distance, 0.0005);
}

TEST(ViewerCamera, StandsOnItsSphereAndLooksAtTheTarget) {
  Camera camera;
  camera.target = {1, 2, 3};
  const Vec3 eye = camera.eye();
  EXPECT_NEAR(eye[0], 1 + 3 * std::sin(0.6) * std::cos(0.35), 1e-12);
  EXPECT_NEAR(eye[1], 2 + 3 * std::sin(0.35), 1e-12);
  EXPECT_NEAR(eye[2], 3 + 3 * std::cos(0.6) * std::cos(0.35), 1e-12);

  // The target lands straight ahead: on the view's negative z axis, at the camera's distance.
  const Mat4 v = camera.view();
  const double t[3] = {1, 2, 3};
  double out[3];
  // Applies the column-major matrix to the target; elements 12 to 14 hold the translation.
  for (int r = 0; r < 3; ++r) out[r] = v[r] * t[0] + v[4 + r] * t[1] + v[8 + r] * t[2] + v[12 + r];
  EXPECT_NEAR(out[0], 0, 1e-5);
  EXPECT_NEAR(out[1], 0, 1e-5);
  EXPECT_NEAR(out[2], -3, 1e-5);
}

TEST(ViewerCamera, ProjectsWithFortyDegreesAndPlanesThatFollowTheDistance) {
  Camera camera;
  camera.distance = 10;
  // Near is distance / 100 and far is distance * 100. At distance 0.0005, near stays at 0.0001
  // rather than 0.000005.
  EXPECT_DOUBLE_EQ(camera.near_plane(), 0.1);
  EXPECT_DOUBLE_EQ(camera.far_plane(), 1000);
  camera.distance = 0.0005;
  EXPECT_DOUBLE_EQ(camera.near_plane(), 0.0001);

  camera.distance = 10;
  const Mat4 p = camera.projection(200, 100);
  // 0.6981317 radians is the forty-degree vertical field of view, and f is the resulting scale on
  // the y axis.
  const double f = 1 / std::tan(0.6981317 / 2);
  EXPECT_NEAR(p[5], f, 1e-5);
  // A 200 by 100 canvas has aspect 2, so the x scale is f / 2.
  EXPECT_NEAR(p[0], f / 2, 1e-5);
  // A point on the near plane maps to depth -1, one on the far plane to +1.
  for (const auto& [z, depth] : {std::pair{-0.1, -1.0}, std::pair{-1000.0, 1.0}}) {
    // Clip depth divided by w, where w is -z for a perspective matrix.
    EXPECT_NEAR((p[10] * z + p[14]) / -z, depth, 1e-4);
  }
  // A zero-size canvas still gives a usable (square) projection.
  const Mat4 square = camera.projection(0, 0);
  EXPECT_NEAR(square[0], f, 1e-5);
}

}  // namespace
}  // namespace tessary::viewer
