/*
 * Keeps an orbiting view as a target, a distance and two angles. frame resets them from a model's
 * box, while orbit and zoom change them by input deltas, clamped and ignoring non-finite values.
 * eye derives the camera position from those four values, and view and projection turn it into
 * column-major matrices for GL. The near and far planes scale with the distance, so depth
 * precision does not depend on the model's size.
 */
#include "camera.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::viewer {
namespace {

// Distance is this many diagonals, so a box with diagonal 4 is framed from 5 away and its edges
// stay inside the field of view.
constexpr double kFrameMargin = 1.25;
// Floor for degenerate boxes: a single point gives distance 1.25 × 0.001 = 0.00125, still above
// kMinDistance.
constexpr double kSmallestDiagonal = 0.001;

Vec3 sub(const Vec3& a, const Vec3& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3& a, const Vec3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 normalised(const Vec3& v) {
  const double length = std::sqrt(dot(v, v));
  // Written as !(length > 0) so a NaN length also yields the zero vector instead of dividing by
  // it.
  if (!(length > 0)) return {0, 0, 0};
  return {v[0] / length, v[1] / length, v[2] / length};
}

}  // namespace

void Camera::frame(const Box& box) {
  target = box.empty ? Vec3{0, 0, 0} : box.centre();
  yaw = kStartYaw;
  pitch = kStartPitch;
  const double diagonal = box.empty ? 0 : box.diagonal();
  // A point, a flat-to-nothing model or coordinates that are not numbers still get a usable distance.
  const bool usable = std::isfinite(diagonal) && diagonal >= kSmallestDiagonal;
  distance = kFrameMargin * (usable ? diagonal : kSmallestDiagonal);
}

void Camera::orbit(double dx, double dy) {
  if (std::isfinite(dx)) yaw -= kOrbitPerPixel * dx;
  // Keeping pitch within ±1.45 rad stays short of ±π/2, where forward would be parallel to the
  // world up used in view() and their cross product would vanish.
  if (std::isfinite(dy)) pitch = std::clamp(pitch + kOrbitPerPixel * dy, -kPitchLimit, kPitchLimit);
}

void Camera::zoom(double delta) {
  if (!std::isfinite(delta)) return;
  // Multiplicative, so each step scales with the current distance: delta 100 multiplies it by
  // 1.15. A delta below about −667 makes the factor non-positive, which the clamp turns into
  // kMinDistance.
  distance = std::clamp(distance * (1 + kZoomPerUnit * delta), kMinDistance, kMaxDistance);
}

// Spherical coordinates around the target: yaw 0 and pitch 0 put the eye straight along +z from
// it, and positive pitch raises it.
Vec3 Camera::eye() const {
  return {target[0] + distance * std::sin(yaw) * std::cos(pitch), target[1] + distance * std::sin(pitch),
          target[2] + distance * std::cos(yaw) * std::cos(pitch)};
}

double Camera::near_plane() const {
  // Near is 1% of distance and far is 100×, a fixed 1:10⁴ ratio. At kMinDistance, 0.01 × 0.0005
  // falls under the 0.0001 floor.
  return std::max(0.01 * distance, 0.0001);
}
double Camera::far_plane() const {
  return 100 * distance;
}

// A look-at matrix: its rows are side, up and −forward, with the eye's position folded into the
// translation. Each group of four values is one column.
Mat4 Camera::view() const {
  const Vec3 from = eye();
  const Vec3 forward = normalised(sub(target, from));
  const Vec3 side = normalised(cross(forward, {0, 1, 0}));
  const Vec3 up = cross(side, forward);
  return {static_cast<float>(side[0]),
          static_cast<float>(up[0]),
          static_cast<float>(-forward[0]),
          0,
          static_cast<float>(side[1]),
          static_cast<float>(up[1]),
          static_cast<float>(-forward[1]),
          0,
          static_cast<float>(side[2]),
          static_cast<float>(up[2]),
          static_cast<float>(-forward[2]),
          0,
          static_cast<float>(-dot(side, from)),
          static_cast<float>(-dot(up, from)),
          static_cast<float>(dot(forward, from)),
          1};
}

Mat4 Camera::projection(int width, int height) const {
  // Width and height are floored at 1, so a zero-sized canvas cannot divide by zero in the aspect
  // ratio.
  const double w = std::max(width, 1);
  const double h = std::max(height, 1);
  const double f = 1.0 / std::tan(kFieldOfView / 2);
  const double n = near_plane();
  const double fa = far_plane();
  Mat4 m{};
  m[0] = static_cast<float>(f / (w / h));
  m[5] = static_cast<float>(f);
  m[10] = static_cast<float>((fa + n) / (n - fa));
  // The usual GL perspective: −1 here copies −z into w, and entries 10 and 14 map near to −1 and
  // far to +1 in depth.
  m[11] = -1;
  m[14] = static_cast<float>(2 * fa * n / (n - fa));
  return m;
}

}  // namespace tessary::viewer
