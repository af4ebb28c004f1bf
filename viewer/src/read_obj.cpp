/*
 * Reads a Wavefront OBJ document and its gathered material libraries into a Model of meshes, one
 * per material used. Lines are handled in order: v, vt and vn append to shared pools, and each f
 * resolves its corners against what has been read so far and fan-triangulates into the current
 * group. Every corner's data is copied, so meshes share no vertices. usemtl switches the current
 * group, and mtllib loads materials and textures into the model, so it must come before the usemtl
 * lines that name them. At the end, groups with no faces are dropped, and normals or coordinates
 * are removed from any group where some corner lacked them.
 */
#include <map>

#include "image.hpp"
#include "readers.hpp"
#include "text.hpp"

namespace tessary::viewer {
namespace {

// One output mesh plus whether every corner added to it had a normal and a texture coordinate;
// corners without one get zeros so the arrays stay aligned with positions until read decides.
struct Group {
  Mesh mesh;
  bool all_normals = true;
  bool all_uvs = true;
};

class ObjReader {
 public:
  explicit ObjReader(const FileList& files) : files_(files) {}

  // The first line with a problem stops parsing; later lines are still counted but not read.
  ReadResult read() {
    const Bytes data = files_.files[0].bytes;
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    for_each_line(text, [&](std::string_view line) {
      ++line_number_;
      if (result_.error.empty()) read_line(line);
    });
    if (!result_.error.empty()) return std::move(result_);
    for (auto& group : groups_) {
      if (group.mesh.positions.empty()) continue;
      if (!group.all_normals) group.mesh.normals.clear();
      if (!group.all_uvs) group.mesh.uvs.clear();
      result_.model.meshes.push_back(std::move(group.mesh));
    }
    if (result_.model.meshes.empty()) result_.error = "this OBJ has no faces to show";
    return std::move(result_);
  }

 private:
  void read_line(std::string_view line) {
    const auto w = words(line);
    // Comments, blank lines and unknown keywords are passed over.
    if (w.empty() || w[0].starts_with("#")) return;
    const std::string_view keyword = w[0];
    if (keyword == "v") {
      read_numbers(w, 3, positions_);
    } else if (keyword == "vt") {
      read_numbers(w, 2, uvs_);
    } else if (keyword == "vn") {
      read_numbers(w, 3, normals_);
    } else if (keyword == "f") {
      read_face(w);
    } else if (keyword == "usemtl") {
      // The name is the rest of the line after the keyword, trimmed, so names with spaces are kept
      // whole; a bare usemtl gives the empty name.
      use_material(w.size() > 1 ? std::string(trimmed(line.substr(line.find("usemtl") + 6))) : "");
    } else if (keyword == "mtllib") {
      read_library(std::string(trimmed(line.substr(line.find("mtllib") + 6))));
    }
  }

  void fail(std::string message) {
    if (result_.error.empty())
      result_.error = "line " + std::to_string(line_number_) + " of this OBJ " + message;
  }

  // Only the first `wanted` numbers are read; extra ones, such as a w after a vertex, are ignored.
  void read_numbers(const std::vector<std::string_view>& w, std::size_t wanted, std::vector<float>& into) {
    if (w.size() < wanted + 1)
      return fail("has fewer than " + std::to_string(wanted) + " numbers after " + std::string(w[0]));
    for (std::size_t k = 1; k <= wanted; ++k) {
      const auto value = number(w[k]);
      if (!value) return fail("has \"" + shown(w[k]) + "\" where a number belongs");
      into.push_back(static_cast<float>(*value));
    }
  }

  // One face corner "v", "v/t", "v//n" or "v/t/n"; indices count from 1, negative ones from the end.
  bool resolve(std::string_view part, std::size_t count, std::string_view what, std::size_t& index) {
    const auto value = integer(part);
    if (!value || *value == 0) {
      fail("has \"" + shown(part) + "\" where a " + std::string(what) + " number belongs");
      return false;
    }
    const std::int64_t n = static_cast<std::int64_t>(count);
    // With 5 items read so far, both 5 and −1 give index 4; 6 and −6 fail, and 0 is never valid.
    const std::int64_t resolved = *value > 0 ? *value - 1 : n + *value;
    if (resolved < 0 || resolved >= n) {
      fail("names " + std::string(what) + " " + std::to_string(*value) + " but only " +
           std::to_string(count) + " come before it");
      return false;
    }
    index = static_cast<std::size_t>(resolved);
    return true;
  }

  void read_face(const std::vector<std::string_view>& w) {
    if (w.size() < 4) return fail("has a face with fewer than three corners");
    struct Corner {
      std::size_t v = 0, t = 0, n = 0;
      bool has_t = false, has_n = false;
    };
    std::vector<Corner> corners;
    for (std::size_t k = 1; k < w.size(); ++k) {
      Corner c;
      const std::string_view part = w[k];
      const auto slash1 = part.find('/');
      // A corner is the vertex, then after a first slash an optional coordinate, then after a
      // second slash the normal: in "3//7", rest is "/7", t is empty and the normal is 7.
      if (!resolve(part.substr(0, slash1), positions_.size() / 3, "vertex", c.v)) return;
      if (slash1 != std::string_view::npos) {
        const std::string_view rest = part.substr(slash1 + 1);
        const auto slash2 = rest.find('/');
        const std::string_view t = rest.substr(0, slash2);
        if (!t.empty()) {
          if (!resolve(t, uvs_.size() / 2, "texture coordinate", c.t)) return;
          c.has_t = true;
        }
        if (slash2 != std::string_view::npos) {
          if (!resolve(rest.substr(slash2 + 1), normals_.size() / 3, "normal", c.n)) return;
          c.has_n = true;
        }
      }
      corners.push_back(c);
    }
    Group& group = current();
    // A face of k corners becomes k − 2 triangles of 3 copied vertices each, so a quad adds 6 to
    // the budget.
    if (vertices_ + (corners.size() - 2) * 3 > kMaxVertices) {
      return fail("brings the model past " + std::to_string(kMaxVertices) +
                  " vertices, more than can be shown");
    }
    vertices_ += (corners.size() - 2) * 3;
    for (std::size_t k = 2; k < corners.size(); ++k) {
      // Fan from the first corner: corners 0 1 2 3 give triangles (0 1 2) and (0 2 3).
      for (const Corner& c : {corners[0], corners[k - 1], corners[k]}) {
        auto& mesh = group.mesh;
        mesh.positions.insert(mesh.positions.end(), &positions_[c.v * 3], &positions_[c.v * 3] + 3);
        if (c.has_n) {
          mesh.normals.insert(mesh.normals.end(), &normals_[c.n * 3], &normals_[c.n * 3] + 3);
        } else {
          group.all_normals = false;
          mesh.normals.insert(mesh.normals.end(), {0, 0, 0});
        }
        if (c.has_t) {
          mesh.uvs.insert(mesh.uvs.end(), &uvs_[c.t * 2], &uvs_[c.t * 2] + 2);
        } else {
          group.all_uvs = false;
          mesh.uvs.insert(mesh.uvs.end(), {0, 0});
        }
      }
    }
  }

  // Faces before any usemtl go into a group created on demand at index 0, where current_ starts.
  Group& current() {
    if (groups_.empty()) groups_.emplace_back();
    return groups_[current_];
  }

  // Faces with the same material share one group, so returning to a material appends to its
  // earlier mesh; names not defined by an already loaded library map to -1.
  void use_material(const std::string& name) {
    const auto found = material_index_.find(name);
    const int material = found == material_index_.end() ? -1 : found->second;
    for (std::size_t i = 0; i < groups_.size(); ++i) {
      if (groups_[i].mesh.material == material) {
        current_ = i;
        return;
      }
    }
    groups_.emplace_back();
    groups_.back().mesh.material = material;
    current_ = groups_.size() - 1;
  }

  // A material library as gathered under the reference written here; a missing one is passed over.
  void read_library(const std::string& reference) {
    // The reference is looked up among the gathered files. map_Kd paths are taken relative to the
    // library's folder: "mats/a.mtl" with "map_Kd b.png" looks for "mats/b.png".
    const NamedFile* file = files_.find(reference);
    if (file == nullptr) return;
    const auto slash = reference.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : reference.substr(0, slash + 1);
    const std::string_view text(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
    Material* material = nullptr;
    auto& model = result_.model;
    for_each_line(text, [&](std::string_view line) {
      const auto w = words(line);
      if (w.empty()) return;
      if (w[0] == "newmtl") {
        // A repeated name points at the newest material; the older one stays in the model.
        const std::string name(trimmed(line.substr(line.find("newmtl") + 6)));
        material_index_[name] = static_cast<int>(model.materials.size());
        model.materials.emplace_back();
        material = &model.materials.back();
      } else if (material == nullptr) {
        return;
      } else if (w[0] == "Kd" && w.size() >= 4) {
        for (std::size_t k = 0; k < 3; ++k) {
          // A Kd value that is not a number leaves that channel as it was.
          if (const auto v = number(w[k + 1])) material->base_colour[k] = static_cast<float>(*v);
        }
      } else if ((w[0] == "d" || w[0] == "Tr") && w.size() >= 2) {
        // d is opacity and Tr transparency, so Tr 0.25 gives alpha 0.75.
        if (const auto v = number(w[1]))
          material->base_colour[3] = static_cast<float>(w[0] == "d" ? *v : 1 - *v);
      } else if (w[0] == "map_Kd" && w.size() >= 2) {
        // The file name is the last word, so options written before it are passed over.
        const NamedFile* image = files_.find(folder + std::string(w.back()));
        if (image == nullptr) return;
        Texture texture;
        // An image that is missing or cannot be decoded leaves the material without a texture.
        if (!decode_image(image->bytes, texture)) return;
        material->texture = static_cast<int>(model.textures.size());
        model.textures.push_back(std::move(texture));
      }
    });
  }

  const FileList& files_;
  ReadResult result_;
  std::size_t line_number_ = 0;
  // Pools shared by all faces: flat xyz, uv and xyz values in the order the v, vt and vn lines
  // came.
  std::vector<float> positions_, uvs_, normals_;
  std::vector<Group> groups_;
  std::size_t current_ = 0;
  // Triangle corners emitted so far, checked against kMaxVertices.
  std::size_t vertices_ = 0;
  // Material names from every loaded library, mapped to their index in the model's materials.
  std::map<std::string, int> material_index_;
};

}  // namespace

ReadResult read_obj(const FileList& files) {
  if (files.files.empty()) return {{}, "there is no file to read"};
  return ObjReader(files).read();
}

}  // namespace tessary::viewer
