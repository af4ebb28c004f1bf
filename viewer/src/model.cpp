/*
 * Holds the format-independent helpers over a loaded Model. These look up gathered files by name,
 * measure boxes, count triangles, find the bounds of every finite vertex and point, and compute
 * smooth normals. bounds skips non-finite coordinates point by point, and an empty Box reports
 * zero size, centre and diagonal. add_missing_normals works mesh by mesh and leaves meshes whose
 * normals already match their vertex count untouched.
 */
#include "model.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::viewer {
namespace {

// Reads whole x y z triples, so one or two trailing floats are ignored. A point with any
// non-finite coordinate is skipped entirely. The first finite point sets both min and max.
void include_points(Box& box, const std::vector<float>& positions) {
  for (std::size_t i = 0; i + 2 < positions.size(); i += 3) {
    const double p[3] = {positions[i], positions[i + 1], positions[i + 2]};
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
    for (int axis = 0; axis < 3; ++axis) {
      if (box.empty) {
        box.min[axis] = box.max[axis] = p[axis];
      } else {
        box.min[axis] = std::min(box.min[axis], p[axis]);
        box.max[axis] = std::max(box.max[axis], p[axis]);
      }
    }
    box.empty = false;
  }
}

}  // namespace

// Linear search by exact, case-sensitive name, where the first of duplicate names wins.
const NamedFile* FileList::find(std::string_view name) const {
  for (const auto& file : files) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

std::array<double, 3> Box::size() const {
  if (empty) return {0, 0, 0};
  return {max[0] - min[0], max[1] - min[1], max[2] - min[2]};
}

std::array<double, 3> Box::centre() const {
  if (empty) return {0, 0, 0};
  return {(min[0] + max[0]) / 2, (min[1] + max[1]) / 2, (min[2] + max[2]) / 2};
}

double Box::diagonal() const {
  const auto s = size();
  return std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
}

// Sums in 64 bits. An indexed mesh with 6 indices plus an unindexed one of 9 floats gives 6 + 3 =
// 9 corners, or 3 triangles. Leftover corners round down.
std::uint32_t triangle_count(const Model& model) {
  std::uint64_t corners = 0;
  for (const auto& mesh : model.meshes) {
    corners += mesh.indices.empty() ? mesh.positions.size() / 3 : mesh.indices.size();
  }
  return static_cast<std::uint32_t>(corners / 3);
}

Box bounds(const Model& model) {
  Box box;
  for (const auto& mesh : model.meshes) include_points(box, mesh.positions);
  for (const auto& cloud : model.clouds) include_points(box, cloud.positions);
  return box;
}

void add_missing_normals(Model& model) {
  for (auto& mesh : model.meshes) {
    const std::size_t vertices = mesh.positions.size() / 3;
    // Normals of any other length are discarded and rebuilt from scratch.
    if (mesh.normals.size() == vertices * 3) continue;
    mesh.normals.assign(vertices * 3, 0.0f);
    const std::size_t corners = mesh.indices.empty() ? vertices : mesh.indices.size();
    auto corner = [&](std::size_t i) -> std::size_t { return mesh.indices.empty() ? i : mesh.indices[i]; };
    for (std::size_t i = 0; i + 2 < corners; i += 3) {
      const std::size_t a = corner(i), b = corner(i + 1), c = corner(i + 2);
      // Triangles with an out-of-range index add nothing rather than reading past positions.
      if (a >= vertices || b >= vertices || c >= vertices) continue;
      const float* pa = &mesh.positions[a * 3];
      const float* pb = &mesh.positions[b * 3];
      const float* pc = &mesh.positions[c * 3];
      const float u[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
      const float v[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
      // Unnormalised: larger faces weigh more in the shared vertices' normals.
      const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      // Overflowing or NaN coordinates would poison every vertex they touch, so such faces are
      // dropped.
      if (!std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2])) continue;
      for (const std::size_t vertex : {a, b, c}) {
        for (int k = 0; k < 3; ++k) mesh.normals[vertex * 3 + k] += n[k];
      }
    }
    for (std::size_t i = 0; i < vertices; ++i) {
      float* n = &mesh.normals[i * 3];
      const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      if (length > 0 && std::isfinite(length)) {
        n[0] /= length, n[1] /= length, n[2] /= length;
      } else {
        // Vertices no usable face reaches, such as unused or degenerate ones, get straight up
        // instead of a zero normal.
        n[0] = 0, n[1] = 1, n[2] = 0;
      }
    }
  }
}

}  // namespace tessary::viewer
