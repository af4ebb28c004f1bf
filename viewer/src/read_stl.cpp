/*
 * Reads an STL file, text or binary, into one mesh of bare positions, nine floats per triangle.
 * read_stl decides the form from the bytes, then either hands them to read_ascii, which takes the
 * three numbers after each "vertex" word, or copies corners out of the fixed 50-byte binary
 * records. Counts are checked against kMaxVertices, and in binary also against the bytes present,
 * before the mesh is added; a failure comes back as a message in ReadResult.
 */
#include <algorithm>
#include <cstring>

#include "readers.hpp"
#include "text.hpp"

namespace tessary::viewer {
namespace {

// A binary STL is an 80-byte header, a 4-byte triangle count, then one 50-byte record per
// triangle, so 84 bytes is the smallest one.
constexpr std::size_t kHeaderBytes = 80;
constexpr std::size_t kCountBytes = 4;
constexpr std::size_t kTriangleBytes = 50;  // normal, three corners, attribute word

// Leading whitespace is skipped only within the first 512 bytes, so a file that opens with a
// longer run of blanks is not taken as text.
bool looks_like_text(Bytes data) {
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  text = trimmed(text.substr(0, 512));
  return text.starts_with("solid");
}

ReadResult read_ascii(Bytes data) {
  ReadResult result;
  Mesh mesh;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  std::size_t line_number = 0;
  for_each_line(text, [&](std::string_view line) {
    ++line_number;
    // for_each_line cannot be stopped, so once an error is set the remaining lines are passed over
    // here.
    if (!result.error.empty()) return;
    const auto w = words(line);
    // Only vertex lines carry data; facet, normal, loop and end lines are passed over.
    if (w.empty() || w[0] != "vertex") return;
    if (w.size() != 4) {
      result.error =
          "line " + std::to_string(line_number) + " of this STL has a vertex without three numbers";
      return;
    }
    for (int k = 1; k <= 3; ++k) {
      const auto value = number(w[static_cast<std::size_t>(k)]);
      if (!value) {
        result.error = "line " + std::to_string(line_number) + " of this STL has \"" +
                       shown(w[static_cast<std::size_t>(k)]) + "\" where a number belongs";
        return;
      }
      mesh.positions.push_back(static_cast<float>(*value));
    }
  });
  if (!result.error.empty()) return result;
  const std::size_t vertices = mesh.positions.size() / 3;
  if (vertices == 0) {
    result.error = "this STL starts like a text STL but has no vertices";
  } else if (vertices % 3 != 0) {
    result.error =
        "this STL has " + std::to_string(vertices) + " vertices, which do not make whole triangles";
  } else if (vertices > kMaxVertices) {
    result.error =
        "this STL has more than " + std::to_string(kMaxVertices / 3) + " triangles, more than can be shown";
  } else {
    result.model.meshes.push_back(std::move(mesh));
  }
  return result;
}

}  // namespace

ReadResult read_stl(Bytes data) {
  ReadResult result;
  // A binary STL's header may begin with "solid" too: text that holds vertices is read as text, and an
  // exact size settles the rest.
  const bool text = looks_like_text(data);
  const std::string_view head(reinterpret_cast<const char*>(data.data()),
                              std::min<std::size_t>(data.size(), 4096));
  // Text form is chosen when the file leads with "solid" and "vertex" appears within its first
  // 4096 bytes; otherwise a file starting with "solid" is still read as binary if it is long
  // enough.
  if (text && head.find("vertex") != std::string_view::npos) return read_ascii(data);
  if (data.size() < kHeaderBytes + kCountBytes) {
    // Shorter than 84 bytes, a "solid" file holds no "vertex" anywhere, so read_ascii ends with
    // its no-vertices message.
    if (text) return read_ascii(data);
    result.error = "this STL is too short to be one (" + std::to_string(data.size()) + " bytes)";
    return result;
  }
  std::uint32_t claimed;
  std::memcpy(&claimed, data.data() + kHeaderBytes, kCountBytes);
  // Whole records after the header: a 184-byte file holds (184 - 84) / 50 = 2, so a claimed count
  // of 3 is refused.
  const std::uint64_t held = (data.size() - kHeaderBytes - kCountBytes) / kTriangleBytes;
  if (claimed > held) {
    result.error =
        "this STL says it has " + std::to_string(claimed) + " triangles but holds " + std::to_string(held);
    return result;
  }
  // Widened first so a count near 2^32 cannot wrap when tripled.
  if (static_cast<std::uint64_t>(claimed) * 3 > kMaxVertices) {
    result.error = "this STL has " + std::to_string(claimed) + " triangles, more than can be shown";
    return result;
  }
  Mesh mesh;
  mesh.positions.resize(static_cast<std::size_t>(claimed) * 9);
  const std::uint8_t* p = data.data() + kHeaderBytes + kCountBytes;
  for (std::uint32_t t = 0; t < claimed; ++t, p += kTriangleBytes) {
    // Skips each record's 12-byte normal and copies its three corners, 36 bytes, into nine floats;
    // the trailing attribute word is stepped over by p's 50-byte stride.
    std::memcpy(&mesh.positions[static_cast<std::size_t>(t) * 9], p + 12, 36);
  }
  result.model.meshes.push_back(std::move(mesh));
  return result;
}

}  // namespace tessary::viewer
