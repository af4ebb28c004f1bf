/*
 * Turns a glTF or GLB document, plus the companion files gathered with it, into the viewer's Model
 * of meshes, point clouds, materials and textures. read_gltf gives tinygltf file-system callbacks
 * that serve only the gathered files, then hands the parsed document to GltfReader. GltfReader
 * converts images and materials first, keeping their indices aligned with the source document. It
 * then walks the node tree from the scene roots, composing each node's transform with its parent's
 * and baking the world matrix into every primitive's positions and normals. Each check records
 * only the first error, any error stops the walk, and that message becomes the read's result.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "gltf_library.hpp"
#include "readers.hpp"
#include "text.hpp"

namespace tessary::viewer {
namespace {

using Matrix = std::array<double, 16>;  // column-major

// Deeper trees are refused; a node that reaches itself through its children would otherwise
// recurse forever, so this bound also stops loops.
constexpr int kMaxNodeDepth = 64;
constexpr Matrix kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Product a×b of two column-major matrices: entry (row r, column c) sums a's row r against b's
// column c, so applying the result equals applying b first, then a.
Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix m{};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[k * 4 + r] * b[c * 4 + k];
      m[c * 4 + r] = sum;
    }
  }
  return m;
}

// A node carries either a full 16-number matrix, taken as it stands, or translation, rotation and
// scale parts; each part is left as identity when absent or of the wrong length.
Matrix local_matrix(const tinygltf::Node& node) {
  if (node.matrix.size() == 16) {
    Matrix m{};
    std::copy(node.matrix.begin(), node.matrix.end(), m.begin());
    return m;
  }
  Matrix t = kIdentity, r = kIdentity, s = kIdentity;
  if (node.translation.size() == 3)
    t[12] = node.translation[0], t[13] = node.translation[1], t[14] = node.translation[2];
  if (node.scale.size() == 3) s[0] = node.scale[0], s[5] = node.scale[1], s[10] = node.scale[2];
  if (node.rotation.size() == 4) {
    // The rotation is a unit quaternion (x, y, z, w); the matrix below is its rotation written
    // column by column, so r[1] = 2(xy + zw) is row 1 of column 0.
    const double x = node.rotation[0], y = node.rotation[1], z = node.rotation[2], w = node.rotation[3];
    r = {1 - 2 * (y * y + z * z),
         2 * (x * y + z * w),
         2 * (x * z - y * w),
         0,
         2 * (x * y - z * w),
         1 - 2 * (x * x + z * z),
         2 * (y * z + x * w),
         0,
         2 * (x * z + y * w),
         2 * (y * z - x * w),
         1 - 2 * (x * x + y * y),
         0,
         0,
         0,
         0,
         1};
  }
  // T·R·S: a point is scaled first, then rotated, then translated, the order glTF gives these
  // parts.
  return multiply(t, multiply(r, s));
}

// The inverse transpose of the upper 3×3, which carries normals through non-uniform scales.
std::array<double, 9> normal_matrix(const Matrix& m) {
  // The upper 3×3 read as rows: a b c is row 0 (m[0], m[4], m[8]) and so on, because m is
  // column-major.
  const double a = m[0], b = m[4], c = m[8], d = m[1], e = m[5], f = m[9], g = m[2], h = m[6], i = m[10];
  // co holds the signed cofactor of each entry in row-major order; the first three also give the
  // determinant by expansion along row 0.
  const double co[9] = {e * i - f * h,    -(d * i - f * g), d * h - e * g,    -(b * i - c * h), a * i - c * g,
                        -(a * h - b * g), b * f - c * e,    -(a * f - c * d), a * e - b * d};
  const double det = a * co[0] + b * co[1] + c * co[2];
  // A singular or non-finite determinant leaves the cofactors unscaled, so normals still get a
  // direction rather than infinities or NaN.
  const double k = det != 0 && std::isfinite(det) ? 1 / det : 1;
  // Row-major cofactors over the determinant: the inverse transpose.
  return {co[0] * k, co[1] * k, co[2] * k, co[3] * k, co[4] * k, co[5] * k, co[6] * k, co[7] * k, co[8] * k};
}

// Holds the parsed document and the Model being filled, plus the first error and running vertex
// and index totals that are checked against the viewer's limits across all meshes.
class GltfReader {
 public:
  GltfReader(const tinygltf::Model& gltf, Model& out) : gltf_(gltf), out_(out) {}

  // Returns an empty string on success, otherwise the first error; materials must come first
  // because add_mesh checks primitive material indices against out_.materials.
  std::string read() {
    read_materials();
    if (!error_.empty()) return error_;
    std::vector<int> roots;
    // A negative defaultScene means none was named, so scene 0 is tried; when that index is past
    // the scene list, the roots are worked out from the nodes instead.
    const int scene = gltf_.defaultScene >= 0 ? gltf_.defaultScene : 0;
    if (scene < static_cast<int>(gltf_.scenes.size())) {
      roots = gltf_.scenes[static_cast<std::size_t>(scene)].nodes;
    } else {
      // No scenes: every node that is nobody's child is a root.
      std::vector<bool> child(gltf_.nodes.size(), false);
      for (const auto& node : gltf_.nodes) {
        for (const int c : node.children) {
          // Out-of-range child indices are ignored here; visit reports them when it reaches them
          // through their parent.
          if (c >= 0 && c < static_cast<int>(child.size())) child[static_cast<std::size_t>(c)] = true;
        }
      }
      for (std::size_t i = 0; i < child.size(); ++i) {
        if (!child[i]) roots.push_back(static_cast<int>(i));
      }
      // With neither scenes nor nodes, each mesh is drawn once, untransformed.
      if (gltf_.nodes.empty()) {
        for (std::size_t m = 0; m < gltf_.meshes.size() && error_.empty(); ++m) add_mesh(m, kIdentity);
      }
    }
    // Each root starts from the identity at depth 0; after an error the remaining roots are
    // skipped.
    for (const int root : roots) {
      if (!error_.empty()) break;
      visit(root, kIdentity, 0);
    }
    return error_;
  }

 private:
  // Every image adds one texture even when it cannot be used, leaving its rgba empty. This keeps
  // texture k standing for image k, so material references can use image indices directly.
  void read_materials() {
    for (const auto& image : gltf_.images) {
      Texture texture;
      // Only 8-bit images of 1 to 4 channels within kMaxTextureSide are converted, and only when
      // their pixel data is exactly width × height × channels bytes; that size check keeps to_rgba
      // from reading past the data.
      const bool usable = image.width > 0 && image.height > 0 && image.width <= kMaxTextureSide &&
                          image.height <= kMaxTextureSide && image.bits == 8 && image.component >= 1 &&
                          image.component <= 4 &&
                          image.image.size() == static_cast<std::size_t>(image.width) *
                                                    static_cast<std::size_t>(image.height) *
                                                    static_cast<std::size_t>(image.component);
      if (usable) {
        texture.width = image.width;
        texture.height = image.height;
        texture.rgba = to_rgba(image.image.data(), image.width, image.height, image.component);
      }
      out_.textures.push_back(std::move(texture));
    }
    for (const auto& source : gltf_.materials) {
      Material material;
      const auto& pbr = source.pbrMetallicRoughness;
      if (pbr.baseColorFactor.size() == 4) {
        for (int k = 0; k < 4; ++k)
          material.base_colour[static_cast<std::size_t>(k)] =
              static_cast<float>(pbr.baseColorFactor[static_cast<std::size_t>(k)]);
      }
      const int t = pbr.baseColorTexture.index;
      // Only textures read through TEXCOORD_0 are kept, since add_mesh reads no other coordinate
      // set. A texture whose image was unusable leaves the material's texture unset.
      if (t >= 0 && t < static_cast<int>(gltf_.textures.size()) && pbr.baseColorTexture.texCoord == 0) {
        const int image = gltf_.textures[static_cast<std::size_t>(t)].source;
        if (image >= 0 && image < static_cast<int>(out_.textures.size()) &&
            !out_.textures[static_cast<std::size_t>(image)].rgba.empty()) {
          material.texture = image;
        }
      }
      // Materials are appended in document order, so a primitive's material index names the same
      // material in out_.
      out_.materials.push_back(material);
    }
  }

  // Depth-first walk: parent is the accumulated world matrix of the node's ancestors, and each
  // child gets this node's world matrix and depth + 1.
  void visit(int index, const Matrix& parent, int depth) {
    if (index < 0 || index >= static_cast<int>(gltf_.nodes.size())) {
      fail("this glTF names node " + std::to_string(index) + " but has " +
           std::to_string(gltf_.nodes.size()));
      return;
    }
    if (depth > kMaxNodeDepth) {
      fail("this glTF's nodes are nested more than " + std::to_string(kMaxNodeDepth) +
           " deep (or in a loop)");
      return;
    }
    const auto& node = gltf_.nodes[static_cast<std::size_t>(index)];
    // parent × local: the node's own transform applies first, then its ancestors'.
    const Matrix world = multiply(parent, local_matrix(node));
    if (node.mesh >= 0) {
      if (node.mesh >= static_cast<int>(gltf_.meshes.size())) {
        fail("this glTF names mesh " + std::to_string(node.mesh) + " but has " +
             std::to_string(gltf_.meshes.size()));
        return;
      }
      add_mesh(static_cast<std::size_t>(node.mesh), world);
    }
    for (const int child : node.children) {
      if (!error_.empty()) return;
      visit(child, world, depth + 1);
    }
  }

  // The bytes of one accessor's elements, checked to lie inside its buffer: element i of `components`
  // values starts at base + i × stride.
  struct View {
    const std::uint8_t* base = nullptr;
    std::size_t stride = 0;
    std::size_t count = 0;
    // A TINYGLTF_COMPONENT_TYPE_ value, decoded by component().
    int component_type = 0;
    // Numbers per element, from the accessor type: 1 for a scalar, 3 for a three-vector and so on.
    int components = 0;
    bool normalized = false;
  };

  // Resolves an accessor to a checked View, or records an error naming `what` and returns nothing;
  // callers return at once on nothing, leaving error_ set.
  std::optional<View> view_of(int accessor_index, std::string_view what) {
    if (accessor_index < 0 || accessor_index >= static_cast<int>(gltf_.accessors.size())) {
      fail("this glTF's " + std::string(what) + " names accessor " + std::to_string(accessor_index) +
           " but has " + std::to_string(gltf_.accessors.size()));
      return std::nullopt;
    }
    const auto& accessor = gltf_.accessors[static_cast<std::size_t>(accessor_index)];
    View v;
    v.count = accessor.count;
    v.component_type = accessor.componentType;
    v.components = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(accessor.type));
    v.normalized = accessor.normalized;
    const int component_size =
        tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(accessor.componentType));
    if (v.components <= 0 || component_size <= 0) {
      fail("this glTF's " + std::string(what) + " has an unknown element type");
      return std::nullopt;
    }
    // An empty accessor needs no buffer, so base stays null and every loop over it runs zero
    // times.
    if (v.count == 0) return v;
    if (accessor.bufferView < 0 || accessor.bufferView >= static_cast<int>(gltf_.bufferViews.size())) {
      // Sparse-only or missing data: nothing to draw from it.
      fail("this glTF's " + std::string(what) + " has no buffer view");
      return std::nullopt;
    }
    const auto& bv = gltf_.bufferViews[static_cast<std::size_t>(accessor.bufferView)];
    if (bv.buffer < 0 || bv.buffer >= static_cast<int>(gltf_.buffers.size())) {
      fail("this glTF's buffer view names buffer " + std::to_string(bv.buffer) + " but has " +
           std::to_string(gltf_.buffers.size()));
      return std::nullopt;
    }
    const auto& data = gltf_.buffers[static_cast<std::size_t>(bv.buffer)].data;
    const std::uint64_t element =
        static_cast<std::uint64_t>(component_size) * static_cast<std::uint64_t>(v.components);
    // A byteStride of 0 means tightly packed elements, so the stride is the element size.
    const std::uint64_t stride = bv.byteStride > 0 ? bv.byteStride : element;
    const std::uint64_t view_end = static_cast<std::uint64_t>(bv.byteOffset) + bv.byteLength;
    // The last element starts at start + stride × (count − 1) and must end within the view; e.g.
    // three 3-float elements with stride 12 at start 0 end at 0 + 24 + 12 = 36, so the view must
    // end at 36 or later.
    const std::uint64_t start = static_cast<std::uint64_t>(bv.byteOffset) + accessor.byteOffset;
    // count is checked against the buffer before it is multiplied, so nothing here can overflow.
    const bool fits = view_end <= data.size() && stride >= element && v.count <= data.size() &&
                      start + stride * (v.count - 1) + element <= view_end;
    if (!fits) {
      fail("this glTF's " + std::string(what) + " claims " + std::to_string(v.count) +
           " elements but its buffer holds fewer");
      return std::nullopt;
    }
    v.base = data.data() + start;
    v.stride = static_cast<std::size_t>(stride);
    return v;
  }

  // Returns component k of element i as a double; normalised integer types map to [0, 1] or [−1,
  // 1], other integers keep their value, and an unlisted type gives 0.
  static double component(const View& v, std::size_t i, int k) {
    const std::uint8_t* p = v.base + i * v.stride;
    switch (v.component_type) {
      case TINYGLTF_COMPONENT_TYPE_FLOAT: {
        float f;
        std::memcpy(&f, p + 4 * k, 4);
        return f;
      }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: {
        const double x = p[k];
        return v.normalized ? x / 255.0 : x;
      }
      case TINYGLTF_COMPONENT_TYPE_BYTE: {
        const double x = static_cast<std::int8_t>(p[k]);
        // Signed normalisation clamps, so −128 gives max(−128/127, −1) = −1 rather than slightly
        // below it.
        return v.normalized ? std::max(x / 127.0, -1.0) : x;
      }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        std::uint16_t x;
        std::memcpy(&x, p + 2 * k, 2);
        return v.normalized ? x / 65535.0 : x;
      }
      case TINYGLTF_COMPONENT_TYPE_SHORT: {
        std::int16_t x;
        std::memcpy(&x, p + 2 * k, 2);
        return v.normalized ? std::max(x / 32767.0, -1.0) : x;
      }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
        std::uint32_t x;
        std::memcpy(&x, p + 4 * k, 4);
        return x;
      }
      default:
        return 0;
    }
  }

  // Adds one output mesh or point cloud per drawable primitive of the mesh, with positions and
  // normals already in world space; vertex and index totals are charged before each primitive is
  // stored.
  void add_mesh(std::size_t mesh_index, const Matrix& world) {
    const auto normals_by = normal_matrix(world);
    for (const auto& primitive : gltf_.meshes[mesh_index].primitives) {
      if (!error_.empty()) return;
      const auto position = primitive.attributes.find("POSITION");
      if (position == primitive.attributes.end()) continue;
      // An unset (negative) mode is taken as triangles, the glTF default.
      const int mode = primitive.mode < 0 ? TINYGLTF_MODE_TRIANGLES : primitive.mode;
      const bool points = mode == TINYGLTF_MODE_POINTS;
      if (!points && mode != TINYGLTF_MODE_TRIANGLES && mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
          mode != TINYGLTF_MODE_TRIANGLE_FAN) {
        continue;  // lines have no surface to light
      }
      const auto positions = view_of(position->second, "positions");
      if (!positions) return;
      if (positions->components != 3) return fail("this glTF's positions are not three numbers each");
      if (vertices_ + positions->count > kMaxVertices) {
        return fail("this glTF has more than " + std::to_string(kMaxVertices) +
                    " vertices, more than can be shown");
      }
      vertices_ += positions->count;
      std::vector<float> xyz(positions->count * 3);
      for (std::size_t i = 0; i < positions->count; ++i) {
        const double p[3] = {component(*positions, i, 0), component(*positions, i, 1),
                             component(*positions, i, 2)};
        // Row r of world times (x, y, z, 1): columns 0–2 rotate and scale, column 3
        // (world[12..14]) translates.
        for (int r = 0; r < 3; ++r) {
          xyz[i * 3 + static_cast<std::size_t>(r)] = static_cast<float>(
              world[static_cast<std::size_t>(r)] * p[0] + world[static_cast<std::size_t>(4 + r)] * p[1] +
              world[static_cast<std::size_t>(8 + r)] * p[2] + world[static_cast<std::size_t>(12 + r)]);
        }
      }
      // Point primitives become point clouds carrying positions alone; their normals, coordinates
      // and material are not read.
      if (points) {
        PointCloud cloud;
        cloud.positions = std::move(xyz);
        out_.clouds.push_back(std::move(cloud));
        continue;
      }
      Mesh mesh;
      mesh.positions = std::move(xyz);
      // An out-of-range material index becomes -1 instead of failing the read.
      mesh.material = primitive.material >= 0 && primitive.material < static_cast<int>(out_.materials.size())
                          ? primitive.material
                          : -1;
      if (const auto normal = primitive.attributes.find("NORMAL"); normal != primitive.attributes.end()) {
        const auto normals = view_of(normal->second, "normals");
        if (!normals) return;
        // Normals of the wrong shape or count are dropped and the mesh is kept without them; a
        // malformed accessor still fails through view_of.
        if (normals->components == 3 && normals->count == positions->count) {
          mesh.normals.resize(normals->count * 3);
          for (std::size_t i = 0; i < normals->count; ++i) {
            const double n[3] = {component(*normals, i, 0), component(*normals, i, 1),
                                 component(*normals, i, 2)};
            for (int r = 0; r < 3; ++r) {
              const auto row = static_cast<std::size_t>(r * 3);
              // Row r of the row-major normal matrix times the normal, so non-uniform scales do
              // not tilt it off the surface.
              mesh.normals[i * 3 + static_cast<std::size_t>(r)] = static_cast<float>(
                  normals_by[row] * n[0] + normals_by[row + 1] * n[1] + normals_by[row + 2] * n[2]);
            }
          }
        }
      }
      if (const auto uv = primitive.attributes.find("TEXCOORD_0"); uv != primitive.attributes.end()) {
        const auto uvs = view_of(uv->second, "texture coordinates");
        if (!uvs) return;
        // Coordinates are kept only when they are pairs, one per vertex.
        if (uvs->components == 2 && uvs->count == positions->count) {
          mesh.uvs.resize(uvs->count * 2);
          for (std::size_t i = 0; i < uvs->count; ++i) {
            mesh.uvs[i * 2] = static_cast<float>(component(*uvs, i, 0));
            mesh.uvs[i * 2 + 1] = static_cast<float>(component(*uvs, i, 1));
          }
        }
      }
      std::vector<std::uint32_t> indices;
      if (primitive.indices >= 0) {
        const auto index_view = view_of(primitive.indices, "indices");
        if (!index_view) return;
        const int type = index_view->component_type;
        // Indices must be unsigned integer scalars, which also keeps the double-to-uint32 cast
        // below exact.
        if (index_view->components != 1 || (type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
                                            type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
                                            type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)) {
          return fail("this glTF's indices are not whole numbers");
        }
        indices.resize(index_view->count);
        for (std::size_t i = 0; i < index_view->count; ++i) {
          const double value = component(*index_view, i, 0);
          // Each index must name one of this primitive's vertices; with 4 positions, index 4
          // fails.
          if (value >= static_cast<double>(positions->count)) {
            return fail("this glTF has an index " + std::to_string(static_cast<std::uint64_t>(value)) +
                        " past its " + std::to_string(positions->count) + " vertices");
          }
          indices[i] = static_cast<std::uint32_t>(value);
        }
      } else if (mode != TINYGLTF_MODE_TRIANGLES) {
        indices.resize(positions->count);
        for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint32_t>(i);
      }
      if (mode == TINYGLTF_MODE_TRIANGLE_STRIP || mode == TINYGLTF_MODE_TRIANGLE_FAN) {
        // After this step, indices are empty or describe a plain triangle list.
        indices = to_list(indices, mode == TINYGLTF_MODE_TRIANGLE_FAN);
      }
      // Checked after strips and fans are expanded, since the expanded list is what gets stored.
      if (indices_ + indices.size() > kMaxIndices) {
        return fail("this glTF has more than " + std::to_string(kMaxIndices) +
                    " indices, more than can be shown");
      }
      indices_ += indices.size();
      mesh.indices = std::move(indices);
      out_.meshes.push_back(std::move(mesh));
    }
  }

  // Turns strip or fan indices into a list of n − 2 triangles; fewer than three indices give none.
  // A fan pivots on the first index: 0 1 2 3 gives (0 1 2)(0 2 3). A strip swaps the first two
  // corners of every odd triangle to keep one winding: 0 1 2 3 gives (0 1 2)(2 1 3).
  static std::vector<std::uint32_t> to_list(const std::vector<std::uint32_t>& in, bool fan) {
    std::vector<std::uint32_t> out;
    if (in.size() < 3) return out;
    out.reserve((in.size() - 2) * 3);
    for (std::size_t i = 2; i < in.size(); ++i) {
      if (fan) {
        out.insert(out.end(), {in[0], in[i - 1], in[i]});
      } else if (i % 2 == 0) {
        out.insert(out.end(), {in[i - 2], in[i - 1], in[i]});
      } else {
        out.insert(out.end(), {in[i - 1], in[i - 2], in[i]});
      }
    }
    return out;
  }

  // Expands 1–4 channels per pixel to RGBA: 1 is grey, 2 grey plus alpha, 3 RGB, 4 RGBA; a missing
  // alpha is 255. The caller has checked that pixels holds width × height × components bytes.
  static std::vector<std::uint8_t> to_rgba(const unsigned char* pixels, int width, int height,
                                           int components) {
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> rgba(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
      const unsigned char* p = pixels + i * static_cast<std::size_t>(components);
      const bool grey = components <= 2;
      rgba[i * 4] = p[0];
      rgba[i * 4 + 1] = grey ? p[0] : p[1];
      rgba[i * 4 + 2] = grey ? p[0] : p[2];
      rgba[i * 4 + 3] = components == 2 ? p[1] : components == 4 ? p[3] : 255;
    }
    return rgba;
  }

  // Keeps only the first message; callers test error_ to stop further work after it.
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }

  const tinygltf::Model& gltf_;
  Model& out_;
  std::string error_;
  // Vertices across all meshes so far, checked against kMaxVertices.
  std::size_t vertices_ = 0;
  // Indices stored across all meshes so far, checked against kMaxIndices.
  std::size_t indices_ = 0;
};

// The gathered files stand in for a file system: a path the reader asks for is matched against each
// file's name as written, and as URL-decoded (the reader decodes references before asking).
const NamedFile* lookup(const std::string& path, void* files) {
  // files is the FileList handed to SetFsCallbacks as user data.
  const auto* list = static_cast<const FileList*>(files);
  std::string_view wanted = path;
  if (wanted.starts_with("./")) wanted.remove_prefix(2);
  // Entry 0 is the main document, which read_gltf reads itself, so only the companion files from
  // index 1 on are searched.
  for (std::size_t i = 1; i < list->files.size(); ++i) {
    const auto& file = list->files[i];
    if (file.name == wanted || url_decoded(file.name) == wanted) return &file;
  }
  return nullptr;
}

bool file_exists(const std::string& path, void* files) {
  return lookup(path, files) != nullptr;
}
// Paths pass through unchanged, since lookup matches them by name alone.
std::string expand_path(const std::string& path, void*) {
  return path;
}
bool read_whole_file(std::vector<unsigned char>* out, std::string* error, const std::string& path,
                     void* files) {
  // Copies the matched file's bytes; an unmatched path reports "not gathered" to the loader.
  const NamedFile* file = lookup(path, files);
  if (file == nullptr) {
    if (error != nullptr) *error = "not gathered";
    return false;
  }
  out->assign(file->bytes.begin(), file->bytes.end());
  return true;
}
// Writing is refused outright.
bool write_whole_file(std::string*, const std::string&, const std::vector<unsigned char>&, void*) {
  return false;
}

// The reader's own messages are written for developers and may run over many lines; the first one says it.
std::string first_line(const std::string& text) {
  // With no newline, find gives npos and substr takes the whole text.
  const auto end = text.find('\n');
  std::string line = text.substr(0, end);
  // Cut to 200 bytes plus an ellipsis to keep the shown message short.
  if (line.size() > 200) line = line.substr(0, 200) + "…";
  return line;
}

}  // namespace

// binary selects GLB, which must be at least a 12-byte header long and begin with the "glTF"
// magic; otherwise the bytes are parsed as JSON text. The returned error is empty on success.
ReadResult read_gltf(const FileList& files, bool binary) {
  ReadResult result;
  if (files.files.empty()) {
    result.error = "there is no file to read";
    return result;
  }
  const Bytes data = files.files[0].bytes;
  tinygltf::TinyGLTF loader;
  // The const_cast is only because the callbacks take a void*; the callbacks shown only read
  // through it.
  loader.SetFsCallbacks(
      {&file_exists, &expand_path, &read_whole_file, &write_whole_file, const_cast<FileList*>(&files)});
  loader.SetStoreOriginalJSONForExtrasAndExtensions(false);
  tinygltf::Model gltf;
  std::string error, warning;
  bool loaded = false;
  if (binary) {
    if (data.size() < 12 || std::memcmp(data.data(), "glTF", 4) != 0) {
      result.error = "this GLB does not start with a binary glTF header";
      return result;
    }
    // No base directory is given, so references are matched by lookup against the gathered file
    // names.
    loaded = loader.LoadBinaryFromMemory(&gltf, &error, &warning, data.data(),
                                         static_cast<unsigned>(data.size()), "");
  } else {
    const std::string text(reinterpret_cast<const char*>(data.data()), data.size());
    loaded = loader.LoadASCIIFromString(&gltf, &error, &warning, text.data(),
                                        static_cast<unsigned>(text.size()), "");
  }
  if (!loaded) {
    // Only the loader's first error line is shown; with no message a generic one is used.
    result.error = "this glTF could not be read: " +
                   (error.empty() ? std::string("it is not valid glTF") : first_line(error));
    return result;
  }
  result.error = GltfReader(gltf, result.model).read();
  return result;
}

}  // namespace tessary::viewer
