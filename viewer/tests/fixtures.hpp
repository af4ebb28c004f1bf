#pragma once

// Writers of small model files in every format the viewer reads, for the tests and as the fuzzers' seeds.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessary::viewer::fixtures {

using ByteVector = std::vector<std::uint8_t>;
using Triangle = std::array<float, 9>;

ByteVector bytes_of(const std::string& text);

// A unit-ish tetrahedron's four faces, and a single triangle spanning 120.456 × 3.5 × 0.25.
std::vector<Triangle> tetrahedron();

ByteVector binary_stl(const std::vector<Triangle>& triangles,
                      std::optional<std::uint32_t> claimed = std::nullopt);
std::string ascii_stl(const std::vector<Triangle>& triangles);

// A glTF of one indexed triangle (or quad) mesh. With `bin_uri`, the buffer is that external file; without,
// a data: address. `translation` is applied by the mesh's node.
struct GltfParts {
  std::string json;
  ByteVector bin;
};
GltfParts gltf(const std::vector<float>& positions, const std::vector<std::uint16_t>& indices,
               const std::string& bin_uri = "", std::array<float, 3> translation = {0, 0, 0},
               const ByteVector& png = {});
ByteVector glb(const std::vector<float>& positions, const std::vector<std::uint16_t>& indices);

// A zip of the given entries, each stored or deflated.
ByteVector zip(const std::vector<std::pair<std::string, std::string>>& entries, bool deflate);
std::string three_mf_model(const std::vector<float>& positions, const std::vector<std::uint32_t>& triangles);
ByteVector three_mf(const std::vector<float>& positions, const std::vector<std::uint32_t>& triangles,
                    bool deflate = false);

enum class PcdData { ascii, binary, binary_compressed };
// Points with x y z and a packed rgb colour each.
ByteVector pcd(const std::vector<std::array<float, 3>>& points, std::uint32_t rgb, PcdData data,
               std::optional<std::size_t> claimed_points = std::nullopt);
ByteVector lzf_literals(const ByteVector& raw);

// A w × h PNG of one colour.
ByteVector png(int width, int height, std::array<std::uint8_t, 4> rgba);
std::string base64(const ByteVector& bytes);

}  // namespace tessary::viewer::fixtures
