/*
 * Builds small model files in memory, byte by byte: binary and text STL, glTF and GLB around one
 * shared buffer layout, zip archives and 3MF packages built on them, PCD in three data encodings,
 * and single-colour PNGs. The fixed-width helpers write little-endian integers, while put_raw
 * copies values in host byte order. gltf_json serves both gltf() and glb(), and zip() serves
 * three_mf(). raw_deflate and crc_of use zlib so archives carry real deflate streams and
 * checksums. Optional claimed counts let a caller write a header that disagrees with the data
 * after it.
 */
#include "fixtures.hpp"

#include <zlib.h>

#include <cstring>
#include <sstream>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace tessary::viewer::fixtures {
namespace {

// Writes the low 16 bits, low byte first; put32 writes two such halves, so 0x12345678 becomes 78
// 56 34 12.
void put16(ByteVector& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(ByteVector& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
// Copies the value's in-memory bytes, so floats and indices come out in the host's byte order.
template <typename T>
void put_raw(ByteVector& out, const T& value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

// Positions go first at offset 0, then indices, then zero padding to a multiple of four;
// gltf_json's buffer views assume exactly this layout. Four vertices and six indices give 48 + 12
// = 60 bytes, already aligned.
ByteVector buffer_of(const std::vector<float>& positions, const std::vector<std::uint16_t>& indices) {
  ByteVector bin;
  for (const float f : positions) put_raw(bin, f);
  for (const std::uint16_t i : indices) put_raw(bin, i);
  while (bin.size() % 4 != 0) bin.push_back(0);
  return bin;
}

std::string gltf_json(const std::vector<float>& positions, const std::vector<std::uint16_t>& indices,
                      std::size_t bin_size, const std::string& buffer_uri, std::array<float, 3> translation,
                      const std::string& image_uri) {
  // Per-axis bounds for the position accessor's min and max, with float i counted on axis i % 3.
  // With no positions they stay at plus and minus 1e30.
  std::array<float, 3> lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
  for (std::size_t i = 0; i < positions.size(); ++i) {
    lo[i % 3] = std::min(lo[i % 3], positions[i]);
    hi[i % 3] = std::max(hi[i % 3], positions[i]);
  }
  const std::size_t vertices = positions.size() / 3;
  std::ostringstream j;
  j << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],)";
  j << R"("nodes":[{"mesh":0,"translation":[)" << translation[0] << "," << translation[1] << ","
    << translation[2] << "]}],";
  // Texture coordinates and the base-colour texture are declared only when an image is given, and
  // they refer to accessor 2 and texture 0 written below.
  j << R"("meshes":[{"primitives":[{"attributes":{"POSITION":0)"
    << (image_uri.empty() ? "" : R"(,"TEXCOORD_0":2)") << R"(},"indices":1,"material":0}]}],)";
  j << R"("materials":[{"pbrMetallicRoughness":{"baseColorFactor":[0.2,0.4,0.6,1])"
    << (image_uri.empty() ? "" : R"(,"baseColorTexture":{"index":0})") << "}}],";
  if (!image_uri.empty()) {
    j << R"("textures":[{"source":0}],"images":[{"uri":")" << image_uri << R"("}],)";
  }
  // Without a buffer URI the buffer gets no uri field, which is the GLB case where the BIN chunk
  // supplies the bytes.
  j << R"("buffers":[{"byteLength":)" << bin_size;
  if (!buffer_uri.empty()) j << R"(,"uri":")" << buffer_uri << '"';
  j << "}],";
  j << R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":)" << positions.size() * 4 << "},"
    << R"({"buffer":0,"byteOffset":)" << positions.size() * 4 << R"(,"byteLength":)" << indices.size() * 2
    << "}";
  if (!image_uri.empty()) {
    // Texture coordinates share the position data: any numbers will do for a test.
    j << R"(,{"buffer":0,"byteOffset":0,"byteLength":)" << vertices * 8 << "}";
  }
  j << "],";
  // Component types 5126 and 5123 are glTF's float and unsigned short, matching what buffer_of
  // wrote.
  j << R"("accessors":[{"bufferView":0,"componentType":5126,"count":)" << vertices
    << R"(,"type":"VEC3","min":[)" << lo[0] << "," << lo[1] << "," << lo[2] << R"(],"max":[)" << hi[0] << ","
    << hi[1] << "," << hi[2] << "]},"
    << R"({"bufferView":1,"componentType":5123,"count":)" << indices.size() << R"(,"type":"SCALAR"})";
  if (!image_uri.empty()) {
    j << R"(,{"bufferView":2,"componentType":5126,"count":)" << vertices << R"(,"type":"VEC2"})";
  }
  j << "]}";
  return j.str();
}

// CRC-32 of the uncompressed data, the value zip headers record.
std::uint32_t crc_of(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Negative window bits ask zlib for a raw deflate stream with no header or trailer, the form zip
// method 8 holds. deflateBound sizes the output so that a single Z_FINISH call completes it.
std::string raw_deflate(const std::string& data) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

ByteVector bytes_of(const std::string& text) {
  return ByteVector(text.begin(), text.end());
}

std::vector<Triangle> tetrahedron() {
  return {{0, 0, 0, 1, 0, 0, 0, 1, 0},
          {0, 0, 0, 0, 0, 1, 1, 0, 0},
          {0, 0, 0, 0, 1, 0, 0, 0, 1},
          {1, 0, 0, 0, 0, 1, 0, 1, 0}};
}

// Writes an 80-byte header that starts with "solid" though the file is binary, then the triangle
// count or the claimed one. Each triangle then takes 50 bytes: a zero normal, nine vertex floats
// and a zero attribute word. The tetrahedron gives 84 + 4 * 50 = 284 bytes.
ByteVector binary_stl(const std::vector<Triangle>& triangles, std::optional<std::uint32_t> claimed) {
  ByteVector out(80, ' ');
  std::memcpy(out.data(), "solid but binary", 16);
  put32(out, claimed.value_or(static_cast<std::uint32_t>(triangles.size())));
  for (const auto& t : triangles) {
    for (int k = 0; k < 3; ++k) put_raw(out, 0.0f);
    for (const float f : t) put_raw(out, f);
    put16(out, 0);
  }
  return out;
}

std::string ascii_stl(const std::vector<Triangle>& triangles) {
  std::ostringstream s;
  s << "solid fixture\n";
  for (const auto& t : triangles) {
    // Facet and loop lines end in a line feed but vertex lines in carriage return plus line feed,
    // so one file carries both line endings.
    s << "  facet normal 0 0 0\n    outer loop\n";
    for (int v = 0; v < 3; ++v)
      s << "      vertex " << t[v * 3] << " " << t[v * 3 + 1] << " " << t[v * 3 + 2] << "\r\n";
    s << "    endloop\n  endfacet\n";
  }
  s << "endsolid fixture\n";
  return s.str();
}

GltfParts gltf(const std::vector<float>& positions, const std::vector<std::uint16_t>& indices,
               const std::string& bin_uri, std::array<float, 3> translation, const ByteVector& picture) {
  GltfParts parts;
  parts.bin = buffer_of(positions, indices);
  // With no external URI the buffer is inlined as a base64 data: address; a picture, when given,
  // is always inlined that way.
  const std::string uri =
      bin_uri.empty() ? "data:application/octet-stream;base64," + base64(parts.bin) : bin_uri;
  const std::string image = picture.empty() ? "" : "data:image/png;base64," + base64(picture);
  parts.json = gltf_json(positions, indices, parts.bin.size(), uri, translation, image);
  return parts;
}

ByteVector glb(const std::vector<float>& positions, const std::vector<std::uint16_t>& indices) {
  const ByteVector bin = buffer_of(positions, indices);
  std::string json = gltf_json(positions, indices, bin.size(), "", {0, 0, 0}, "");
  while (json.size() % 4 != 0) json.push_back(' ');
  ByteVector out;
  put32(out, 0x46546C67);  // "glTF"
  put32(out, 2);
  // Total length is the 12-byte header plus two 8-byte chunk headers and both chunks, so 100 bytes
  // of JSON and 60 of binary give 188.
  put32(out, static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
  put32(out, static_cast<std::uint32_t>(json.size()));
  put32(out, 0x4E4F534A);  // "JSON"
  out.insert(out.end(), json.begin(), json.end());
  put32(out, static_cast<std::uint32_t>(bin.size()));
  put32(out, 0x004E4942);  // "BIN\0"
  out.insert(out.end(), bin.begin(), bin.end());
  return out;
}

ByteVector zip(const std::vector<std::pair<std::string, std::string>>& entries, bool deflate) {
  ByteVector out, directory;
  for (const auto& [name, data] : entries) {
    const std::string packed = deflate ? raw_deflate(data) : data;
    // Taken before the local header is written, so the central record points at the header's first
    // byte.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = crc_of(data);
    put32(out, 0x04034b50);
    // Version needed 20, no flags, the method (8 deflated, 0 stored), then zero time and date.
    put16(out, 20), put16(out, 0), put16(out, deflate ? 8 : 0), put16(out, 0), put16(out, 0);
    put32(out, crc), put32(out, static_cast<std::uint32_t>(packed.size())),
        put32(out, static_cast<std::uint32_t>(data.size()));
    // Name length and an empty extra field, followed by the name and the packed bytes.
    put16(out, static_cast<std::uint32_t>(name.size())), put16(out, 0);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), packed.begin(), packed.end());

    // The central record repeats the local fields and adds comment length, disk number, internal
    // and external attributes and the local offset. That makes 46 bytes before the name, the fixed
    // size ZipArchive reads.
    put32(directory, 0x02014b50);
    put16(directory, 20), put16(directory, 20), put16(directory, 0), put16(directory, deflate ? 8 : 0);
    put16(directory, 0), put16(directory, 0);
    put32(directory, crc), put32(directory, static_cast<std::uint32_t>(packed.size()));
    put32(directory, static_cast<std::uint32_t>(data.size()));
    put16(directory, static_cast<std::uint32_t>(name.size())), put16(directory, 0), put16(directory, 0);
    put16(directory, 0), put16(directory, 0), put32(directory, 0), put32(directory, offset);
    directory.insert(directory.end(), name.begin(), name.end());
  }
  // The directory is appended after the last entry's data. The end record then gives the entry
  // count twice, the directory's size and offset, and an empty comment.
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), directory.begin(), directory.end());
  put32(out, 0x06054b50);
  put16(out, 0), put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size())),
      put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size())), put32(out, directory_offset);
  put16(out, 0);
  return out;
}

std::string three_mf_model(const std::vector<float>& positions, const std::vector<std::uint32_t>& triangles) {
  std::ostringstream s;
  s << R"(<?xml version="1.0" encoding="UTF-8"?>)"
    << "\n"
    << R"(<model unit="millimeter" xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02">)"
    << R"(<resources><basematerials id="5"><base name="red" displaycolor="#FF0000"/></basematerials>)"
    << R"(<object id="1" type="model" pid="5" pindex="0"><mesh><vertices>)";
  // Only whole triples are written; trailing floats or corners that do not fill a triple are
  // dropped.
  for (std::size_t i = 0; i + 2 < positions.size(); i += 3) {
    s << R"(<vertex x=")" << positions[i] << R"(" y=")" << positions[i + 1] << R"(" z=")" << positions[i + 2]
      << R"("/>)";
  }
  s << "</vertices><triangles>";
  for (std::size_t i = 0; i + 2 < triangles.size(); i += 3) {
    s << R"(<triangle v1=")" << triangles[i] << R"(" v2=")" << triangles[i + 1] << R"(" v3=")"
      << triangles[i + 2] << R"("/>)";
  }
  // The last three numbers of the 3 by 4 build transform move the object 10 along x.
  s << R"(</triangles></mesh></object></resources><build><item objectid="1" transform="1 0 0 0 1 0 0 0 1 10 0 0"/></build></model>)";
  return s.str();
}

ByteVector three_mf(const std::vector<float>& positions, const std::vector<std::uint32_t>& triangles,
                    bool deflate) {
  const std::string rels =
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Target="/3D/3dmodel.model" Id="rel0" Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/></Relationships>)";
  // The content types and relationships are minimal; the model is stored at 3D/3dmodel.model.
  return zip({{"[Content_Types].xml", "<Types/>"},
              {"_rels/.rels", rels},
              {"3D/3dmodel.model", three_mf_model(positions, triangles)}},
             deflate);
}

// Writes only literal runs: each control byte is the run length minus one (0 to 31), followed by
// that many bytes. So 70 bytes become runs of 32, 32 and 6 with controls 31, 31 and 5, 73 bytes in
// all. An empty input gives an empty output.
ByteVector lzf_literals(const ByteVector& raw) {
  ByteVector out;
  for (std::size_t i = 0; i < raw.size(); i += 32) {
    const std::size_t n = std::min<std::size_t>(32, raw.size() - i);
    out.push_back(static_cast<std::uint8_t>(n - 1));
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(i),
               raw.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  return out;
}

ByteVector pcd(const std::vector<std::array<float, 3>>& points, std::uint32_t rgb, PcdData data,
               std::optional<std::size_t> claimed_points) {
  // The claimed count replaces the real one in both WIDTH and POINTS, so the header can disagree
  // with the body that follows.
  const std::size_t n = claimed_points.value_or(points.size());
  std::ostringstream header;
  header << "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F "
            "F F U\n"
         << "COUNT 1 1 1 1\nWIDTH " << n << "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " << n << "\nDATA "
         << (data == PcdData::ascii    ? "ascii"
             : data == PcdData::binary ? "binary"
                                       : "binary_compressed")
         << "\n";
  ByteVector out = bytes_of(header.str());
  if (data == PcdData::ascii) {
    std::ostringstream body;
    for (const auto& p : points) body << p[0] << " " << p[1] << " " << p[2] << " " << rgb << "\n";
    const auto text = body.str();
    out.insert(out.end(), text.begin(), text.end());
  } else if (data == PcdData::binary) {
    for (const auto& p : points) {
      for (const float f : p) put_raw(out, f);
      put32(out, rgb);
    }
  } else {
    // Compressed data is laid out field by field: every x, then every y, then every z, then every
    // colour, so two points give 32 bytes.
    ByteVector columns;
    for (int axis = 0; axis < 3; ++axis) {
      for (const auto& p : points) put_raw(columns, p[static_cast<std::size_t>(axis)]);
    }
    for (std::size_t i = 0; i < points.size(); ++i) put32(columns, rgb);
    const ByteVector packed = lzf_literals(columns);
    // Compressed size, then uncompressed size, as 32-bit little-endian words ahead of the LZF
    // data.
    put32(out, static_cast<std::uint32_t>(packed.size()));
    put32(out, static_cast<std::uint32_t>(columns.size()));
    out.insert(out.end(), packed.begin(), packed.end());
  }
  return out;
}

ByteVector png(int width, int height, std::array<std::uint8_t, 4> rgba) {
  std::vector<std::uint8_t> pixels;
  // One RGBA pixel repeated width * height times, later written with a row stride of width * 4.
  for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
  ByteVector out;
  // stb hands the PNG over in pieces through the callback, which appends each piece to out.
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* target = static_cast<ByteVector*>(context);
        const auto* p = static_cast<const std::uint8_t*>(data);
        target->insert(target->end(), p, p + size);
      },
      &out, width, height, 4, pixels.data(), width * 4);
  return out;
}

std::string base64(const ByteVector& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each three input bytes become four characters of six bits each.
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int k = 3; k >= 0; --k) out.push_back(alphabet[(v >> (k * 6)) & 63]);
  }
  // One leftover byte gives two characters and two pad signs; two leftover bytes give three
  // characters and one. The single byte 0xff encodes as "/w==".
  if (i + 1 == bytes.size()) {
    const std::uint32_t v = bytes[i] << 16;
    out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
    out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
  }
  return out;
}

}  // namespace tessary::viewer::fixtures
