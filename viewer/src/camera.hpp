#pragma once

// The orbiting camera: it turns around a target on a sphere and moves along its radius. Pure arithmetic,
// kept apart from drawing so that its limits can be checked natively.

#include <array>

#include "model.hpp"

namespace tessary::viewer {

using Vec3 = std::array<double, 3>;
using Mat4 = std::array<float, 16>;  // column-major, as GL takes it

inline constexpr double kStartYaw = 0.6;
inline constexpr double kStartPitch = 0.35;
inline constexpr double kStartDistance = 3.0;
inline constexpr double kOrbitPerPixel = 0.008;
inline constexpr double kPitchLimit = 1.45;
inline constexpr double kZoomPerUnit = 0.0015;
inline constexpr double kMinDistance = 0.0005;
inline constexpr double kMaxDistance = 5000.0;
inline constexpr double kFieldOfView = 0.6981317;  // 40 degrees, vertical

struct Camera {
  Vec3 target{0, 0, 0};
  double distance = kStartDistance;
  double yaw = kStartYaw;
  double pitch = kStartPitch;

  // Frames a freshly loaded model: aims at the box's centre from 1.25 diagonals away.
  void frame(const Box& box);
  void orbit(double dx, double dy);
  void zoom(double delta);

  Vec3 eye() const;
  double near_plane() const;
  double far_plane() const;
  Mat4 view() const;
  Mat4 projection(int width, int height) const;
};

}  // namespace tessary::viewer
