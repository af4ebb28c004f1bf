/*
 * Reads a 3MF package into a Model. It opens the zip, picks the model part and parses it with
 * rapidxml built without exceptions, so syntax errors longjmp back into read. Each basematerials
 * group becomes a list of materials, and each object is stored in a map by id. Build items, or
 * every component-free object if there are none, are then placed recursively, so nested component
 * transforms compose into meshes with transformed vertices. The first failure is kept in error_,
 * and later steps stop once it is set. Depth, placement count, vertex and index totals are all
 * bounded.
 */
#define RAPIDXML_NO_EXCEPTIONS
#include <array>
#include <csetjmp>
#include <cstring>
#include <map>
#include <rapidxml/rapidxml.hpp>

#include "readers.hpp"
#include "text.hpp"
#include "zip.hpp"

// Without exceptions the XML parser reports a syntax error here and must not return to where it was:
// it jumps back to the reader, which owns everything the parser allocated.
namespace {
// Per thread, and null outside a parse, so a parse error with no reader waiting aborts instead of
// jumping into a finished frame.
thread_local std::jmp_buf* xml_escape = nullptr;
thread_local const char* xml_problem = nullptr;
}  // namespace

namespace rapidxml {
// rapidxml calls this on a syntax error when built without exceptions, and it must not return.
void parse_error_handler(const char* what, void*) {
  xml_problem = what;
  if (xml_escape != nullptr) std::longjmp(*xml_escape, 1);
  std::abort();
}
}  // namespace rapidxml

namespace tessary::viewer {
namespace {

using Node = rapidxml::xml_node<char>;
using Transform = std::array<double, 12>;  // 3MF's row-vector 4×3 matrix: m00 m01 m02 … m30 m31 m32
// The first nine values are the 3×3 linear part by rows; the last three are the translation.
constexpr Transform kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
constexpr int kMaxComponentDepth = 16;
constexpr std::size_t kMaxPlacements = 100000;

// Composes row-vector transforms so that first applies before second. Translating by (1,0,0) then
// scaling by 2 gives translation row (2,0,0), plus second's own translation.
Transform then(const Transform& first, const Transform& second) {
  Transform out{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 3; ++c) {
      double sum = r == 3 ? second[9 + static_cast<std::size_t>(c)] : 0;
      for (int k = 0; k < 3; ++k)
        sum += first[static_cast<std::size_t>(r * 3 + k)] * second[static_cast<std::size_t>(k * 3 + c)];
      out[static_cast<std::size_t>(r * 3 + c)] = sum;
    }
  }
  return out;
}

// Element names may carry a namespace prefix ("m:vertex"); only the local part matters here.
std::string_view local_name(const Node* node) {
  std::string_view name(node->name(), node->name_size());
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Matches the full attribute name, prefix included. A missing attribute yields an empty view.
std::string_view attribute(const Node* node, const char* name) {
  for (auto* a = node->first_attribute(); a != nullptr; a = a->next_attribute()) {
    if (std::string_view(a->name(), a->name_size()) == name) return {a->value(), a->value_size()};
  }
  return {};
}

// A null parent gives no children, so lookups can chain through absent elements without checks.
std::vector<const Node*> children(const Node* node, std::string_view name) {
  std::vector<const Node*> out;
  if (node == nullptr) return out;
  for (auto* c = node->first_node(); c != nullptr; c = c->next_sibling()) {
    if (local_name(c) == name) out.push_back(c);
  }
  return out;
}

const Node* child(const Node* node, std::string_view name) {
  if (node == nullptr) return nullptr;
  for (auto* c = node->first_node(); c != nullptr; c = c->next_sibling()) {
    if (local_name(c) == name) return c;
  }
  return nullptr;
}

struct Object {
  std::vector<float> positions;
  std::vector<std::uint32_t> indices;
  int material = -1;
  std::vector<std::pair<std::string, Transform>> components;
};

class ThreeMfReader {
 public:
  std::string read(Bytes data, Model& out) {
    ZipArchive zip(data);
    if (!zip.error().empty()) return "this 3MF could not be opened: " + zip.error();
    std::string why;
    const std::string part = model_part(zip);
    auto xml = zip.read(part, why);
    if (!xml) return "this 3MF could not be opened: " + why;
    // rapidxml needs a zero-terminated buffer.
    xml->push_back(0);
    rapidxml::xml_document<char> document;
    std::jmp_buf escape;
    xml_escape = &escape;
    // A nonzero return means the error handler jumped here. document is already in scope, so it is
    // destroyed normally on this return.
    if (setjmp(escape) != 0) {
      xml_escape = nullptr;
      return std::string("this 3MF's model is not well-formed XML (") + (xml_problem ? xml_problem : "") +
             ")";
    }
    document.parse<rapidxml::parse_non_destructive>(reinterpret_cast<char*>(xml->data()));
    // Cleared before later code runs, so a stray parse error cannot jump back into this frame.
    xml_escape = nullptr;
    const Node* model = child(&document, "model");
    if (model == nullptr) return "this 3MF has no model in " + part;
    read_resources(child(model, "resources"), out);
    if (!error_.empty()) return error_;
    const auto items = children(child(model, "build"), "item");
    // Without build items, each object without components is shown once, untransformed.
    if (items.empty()) {
      for (const auto& [id, object] : objects_) {
        if (object.components.empty()) place(id, kIdentity, 0, out);
      }
    }
    for (const Node* item : items) {
      if (!error_.empty()) break;
      // An item without objectid looks up the empty id and normally fails as undefined.
      place(std::string(attribute(item, "objectid")), transform_of(item), 0, out);
    }
    if (error_.empty() && out.meshes.empty()) return "this 3MF has no triangles to show";
    return error_;
  }

 private:
  // The part the package's relationships name as its model, or the usual place.
  static std::string model_part(const ZipArchive& zip) {
    for (const auto& name : zip.names()) {
      if (name.size() > 6 && lower(name).ends_with(".model") && name.starts_with("3D/")) return name;
    }
    return "3D/3dmodel.model";
  }

  // Only the first message is kept, so the earliest problem is reported.
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }

  // A missing attribute means identity. The wrong count records a failure and returns identity,
  // while an unreadable word records one and leaves a 0 in its slot.
  Transform transform_of(const Node* node) {
    const auto text = attribute(node, "transform");
    if (text.empty()) return kIdentity;
    const auto w = words(text);
    Transform t = kIdentity;
    if (w.size() != 12) {
      fail("this 3MF has a transform of " + std::to_string(w.size()) + " numbers instead of 12");
      return t;
    }
    for (std::size_t k = 0; k < 12; ++k) {
      const auto value = number(w[k]);
      if (!value) fail("this 3MF has \"" + shown(w[k]) + "\" in a transform where a number belongs");
      t[k] = value.value_or(0);
    }
    return t;
  }

  void read_resources(const Node* resources, Model& out) {
    std::map<std::string, std::vector<int>> colour_groups;  // basematerials id → material per index
    for (const Node* group : children(resources, "basematerials")) {
      auto& materials = colour_groups[std::string(attribute(group, "id"))];
      for (const Node* base : children(group, "base")) {
        Material material;
        const auto colour = attribute(base, "displaycolor");
        // "#RRGGBB" or "#RRGGBBAA" by hex pairs. With six digits alpha stays 1, so "#FF8000" gives
        // (1, 0.502, 0, 1). Bad hex reads as 0.
        if (colour.size() >= 7 && colour[0] == '#') {
          for (std::size_t k = 0; k < 4 && 1 + k * 2 + 1 < colour.size(); ++k) {
            const auto byte = std::strtol(std::string(colour.substr(1 + k * 2, 2)).c_str(), nullptr, 16);
            material.base_colour[k] = static_cast<float>(byte) / 255.0f;
          }
        }
        // Each base gets its own material, and its position in the group is the pindex that
        // selects it.
        materials.push_back(static_cast<int>(out.materials.size()));
        out.materials.push_back(material);
      }
    }
    for (const Node* node : children(resources, "object")) {
      if (!error_.empty()) return;
      Object object;
      const auto pid = colour_groups.find(std::string(attribute(node, "pid")));
      if (pid != colour_groups.end()) {
        // A missing pindex means 0. An unknown group or an index out of range leaves the default
        // material.
        const auto index = integer(attribute(node, "pindex")).value_or(0);
        if (index >= 0 && index < static_cast<std::int64_t>(pid->second.size())) {
          object.material = pid->second[static_cast<std::size_t>(index)];
        }
      }
      if (const Node* mesh = child(node, "mesh")) read_mesh(mesh, object);
      for (const Node* component : children(child(node, "components"), "component")) {
        object.components.emplace_back(std::string(attribute(component, "objectid")),
                                       transform_of(component));
      }
      // A repeated id replaces the earlier object.
      objects_[std::string(attribute(node, "id"))] = std::move(object);
    }
  }

  void read_mesh(const Node* mesh, Object& object) {
    for (const Node* vertex : children(child(mesh, "vertices"), "vertex")) {
      for (const char* axis : {"x", "y", "z"}) {
        const auto value = number(attribute(vertex, axis));
        // The first bad vertex ends this mesh. The error then stops read_resources at the next
        // object and read right after.
        if (!value) return fail("this 3MF has a vertex whose " + std::string(axis) + " is not a number");
        object.positions.push_back(static_cast<float>(*value));
      }
    }
    const std::size_t vertices = object.positions.size() / 3;
    for (const Node* triangle : children(child(mesh, "triangles"), "triangle")) {
      for (const char* corner : {"v1", "v2", "v3"}) {
        const auto value = integer(attribute(triangle, corner));
        // Corners are checked here against the object's own vertices, so placement can copy
        // indices unchecked.
        if (!value || *value < 0 || *value >= static_cast<std::int64_t>(vertices)) {
          return fail("this 3MF has a triangle corner \"" + shown(attribute(triangle, corner)) +
                      "\" that is not one of its " + std::to_string(vertices) + " vertices");
        }
        object.indices.push_back(static_cast<std::uint32_t>(*value));
      }
    }
  }

  void place(const std::string& id, const Transform& transform, int depth, Model& out) {
    const auto found = objects_.find(id);
    if (found == objects_.end())
      return fail("this 3MF builds object \"" + shown(id) + "\", which it does not define");
    // Recursion such as A → B → A ends once depth passes 16.
    if (depth > kMaxComponentDepth) return fail("this 3MF's components are nested too deep (or in a loop)");
    // Components may fan out at every level; the number of placements is bounded as well as the depth.
    if (++placements_ > kMaxPlacements)
      return fail("this 3MF places its objects more often than can be shown");
    const Object& object = found->second;
    if (!object.indices.empty()) {
      const std::size_t vertices = object.positions.size() / 3;
      // Totals cover every placement, since each copies the object's vertices.
      if (vertices_ + vertices > kMaxVertices || indices_ + object.indices.size() > kMaxIndices) {
        return fail("this 3MF has more triangles than can be shown");
      }
      vertices_ += vertices;
      indices_ += object.indices.size();
      Mesh mesh;
      mesh.positions.resize(object.positions.size());
      const Transform& t = transform;
      for (std::size_t i = 0; i < vertices; ++i) {
        const double x = object.positions[i * 3], y = object.positions[i * 3 + 1],
                     z = object.positions[i * 3 + 2];
        for (std::size_t c = 0; c < 3; ++c) {
          // Row vector times matrix: x' = x·m00 + y·m10 + z·m20 + m30.
          mesh.positions[i * 3 + c] = static_cast<float>(x * t[c] + y * t[3 + c] + z * t[6 + c] + t[9 + c]);
        }
      }
      mesh.indices = object.indices;
      mesh.material = object.material;
      out.meshes.push_back(std::move(mesh));
    }
    for (const auto& [component, local] : object.components) {
      if (!error_.empty()) return;
      // The component's own transform applies first, then its parent's placement.
      place(component, then(local, transform), depth + 1, out);
    }
  }

  // Counters accumulate over the whole build, which is why a fresh reader is needed per file.
  std::map<std::string, Object> objects_;
  std::string error_;
  std::size_t vertices_ = 0;
  std::size_t indices_ = 0;
  std::size_t placements_ = 0;
};

}  // namespace

// A new reader per call starts with empty objects, counters and error.
ReadResult read_3mf(Bytes data) {
  ReadResult result;
  result.error = ThreeMfReader().read(data, result.model);
  return result;
}

}  // namespace tessary::viewer
