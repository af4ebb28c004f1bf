#pragma once

// The one shape every reader produces and the renderer draws: triangle meshes (positions, optional normals
// and texture coordinates, optional indices, one material each) and point clouds (positions and colours).
// Readers take the model's bytes and the files it refers to as named byte arrays; nothing here touches a
// file system, so the same code runs natively (tests, fuzzing) and inside the web view.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::viewer {

using Bytes = std::span<const std::uint8_t>;

struct NamedFile {
  std::string name;
  Bytes bytes;
};

// The model file first, then whatever it refers to, named as the referring file wrote the reference.
struct FileList {
  std::vector<NamedFile> files;
  // The bytes of the file named `name`, or nullptr when it was not gathered.
  const NamedFile* find(std::string_view name) const;
};

struct Texture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4
};

struct Material {
  std::array<float, 4> base_colour{0.8f, 0.8f, 0.8f, 1.0f};
  int texture = -1;  // into Model::textures, or none
};

struct Mesh {
  std::vector<float> positions;        // x y z per vertex
  std::vector<float> normals;          // empty or one per vertex
  std::vector<float> uvs;              // empty or one u v pair per vertex
  std::vector<std::uint32_t> indices;  // empty: every three vertices are a triangle
  int material = -1;                   // into Model::materials, or the default material
};

struct PointCloud {
  std::vector<float> positions;       // x y z per point
  std::vector<std::uint8_t> colours;  // empty or r g b per point
};

struct Model {
  std::vector<Mesh> meshes;
  std::vector<PointCloud> clouds;
  std::vector<Material> materials;
  std::vector<Texture> textures;
};

struct Box {
  std::array<double, 3> min{0, 0, 0};
  std::array<double, 3> max{0, 0, 0};
  bool empty = true;
  std::array<double, 3> size() const;
  std::array<double, 3> centre() const;
  double diagonal() const;
};

// Limits on what any reader builds, whatever a file claims: past them a model is refused, not truncated.
inline constexpr std::size_t kMaxVertices = std::size_t{1} << 25;  // over all meshes and clouds
inline constexpr std::size_t kMaxIndices = std::size_t{1} << 27;
inline constexpr int kMaxTextureSide = 8192;

// The triangle count of a loaded model: all index counts (vertex counts where not indexed), over 3.
std::uint32_t triangle_count(const Model& model);

// The axis-aligned box around every mesh vertex and point, ignoring coordinates that are not numbers.
Box bounds(const Model& model);

// Fills in smooth normals for meshes that came without them (face normals averaged per shared vertex).
void add_missing_normals(Model& model);

}  // namespace tessary::viewer
