/*
 * Drives read_model over files built by the fixtures. Every supported format must read with the
 * expected triangle count, cloud count and bounding-box size. Every prefix of those files must be
 * refused with a message or read, and each damaged file in a table must be refused with a message
 * that begins with given words. Other tests check how glTF, OBJ and 3MF carry transforms,
 * materials and textures, how PCD colours are unpacked, and the LZF decoder's limits. Files owns
 * the bytes; its list puts the opened file first and the companions it may name after it.
 */
#include "readers.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "fixtures.hpp"

namespace tessary::viewer {

// Declared here so the readers' LZF decoder can be called directly; this declaration must match
// its definition.
bool lzf_decompress(Bytes in, std::uint8_t* out, std::size_t out_size);

namespace {

using namespace fixtures;

// Files that outlive the FileList which points into them.
struct Files {
  std::vector<std::pair<std::string, ByteVector>> owned;
  FileList list() const {
    FileList l;
    for (const auto& [name, bytes] : owned) l.files.push_back({name, Bytes(bytes)});
    return l;
  }
};

// The first owned file is the one opened; the others are reachable only by the names it uses.
ReadResult read(const Files& files) {
  return read_model(files.owned.at(0).first, files.list());
}

// The four corners of a 2 by 3 rectangle, with the last raised to z 0.5, indexed as two triangles;
// hence the expected sizes 2, 3 and 0.5.
const std::vector<float> kQuad = {0, 0, 0, 2, 0, 0, 2, 3, 0, 0, 3, 0.5f};
const std::vector<std::uint16_t> kQuadIndices = {0, 1, 2, 0, 2, 3};

// Concatenates the triangles' floats, so the tetrahedron gives 12 vertices, and the 3MF corners 0
// to 5 make two triangles from them.
std::vector<float> flat(const std::vector<Triangle>& triangles) {
  std::vector<float> out;
  for (const auto& t : triangles) out.insert(out.end(), t.begin(), t.end());
  return out;
}

// Expected outcome per file: triangle count, bounding-box extent on each axis and number of point
// clouds.
struct GoodCase {
  const char* what;
  std::function<Files()> files;
  std::uint32_t triangles;
  std::array<double, 3> size;
  std::size_t clouds = 0;
};

std::vector<GoodCase> good_cases() {
  // The points span -1 to 1 in x, 0 to 2 in y and 0 to 3 in z, giving the size 2, 2, 3 expected
  // from every PCD case.
  const std::vector<std::array<float, 3>> points = {{0, 0, 0}, {1, 2, 3}, {-1, 0, 0.5f}};
  const std::vector<Triangle> wide = {{0, 0, 0, 120.456f, 0, 0, 0, 3.5f, 0.25f}};
  return {
      {"binary STL",
       [] {
         return Files{{{"a.stl", binary_stl(tetrahedron())}}};
       },
       4,
       {1, 1, 1}},
      {"binary STL with trailing bytes",
       [] {
         // Seven bytes past the last triangle must neither make the reader refuse the file nor
         // change the count.
         auto bytes = binary_stl(tetrahedron());
         bytes.insert(bytes.end(), 7, 0);
         return Files{{{"a.STL", bytes}}};
       },
       4,
       {1, 1, 1}},
      {"text STL",
       [wide] {
         return Files{{{"wide.stl", bytes_of(ascii_stl(wide))}}};
       },
       1,
       {120.456, 3.5, 0.25}},
      {"OBJ quad with a material library",
       [] {
         // The library line has extra spaces around a name that itself holds a space, and -1 names
         // the latest vertex. The four-corner face counts as two triangles.
         return Files{{{"m.obj", bytes_of("mtllib  my lib.mtl \nv 0 0 0\nv 2 0 0\nv 2 3 0\nv 0 3 1\nvt 0 0\n"
                                          "usemtl red\nf 1/1 2/1 3/1 -1/1\n")},
                       {"my lib.mtl", bytes_of("newmtl red\nKd 1 0 0\n")}}};
       },
       2,
       {2, 3, 1}},
      {"GLB",
       [] {
         return Files{{{"m.glb", glb(kQuad, kQuadIndices)}}};
       },
       2,
       {2, 3, 0.5}},
      {"glTF whose buffer is a data: address",
       [] {
         return Files{{{"m.gltf", bytes_of(gltf(kQuad, kQuadIndices).json)}}};
       },
       2,
       {2, 3, 0.5}},
      {"glTF with a URL-encoded external buffer",
       [] {
         // The buffer is listed under the same percent-encoded name the glTF uses. The node's
         // translation of 5 along x moves the mesh without changing its size.
         const auto parts = gltf(kQuad, kQuadIndices, "bin/my%20mesh.bin", {5, 0, 0});
         return Files{{{"m.gltf", bytes_of(parts.json)}, {"bin/my%20mesh.bin", parts.bin}}};
       },
       2,
       {2, 3, 0.5}},
      {"3MF, stored",
       [] {
         return Files{{{"m.3mf", three_mf(flat(tetrahedron()), {0, 1, 2, 3, 4, 5})}}};
       },
       2,
       {1, 1, 1}},
      {"3MF, deflated",
       [] {
         return Files{{{"m.3mf", three_mf(flat(tetrahedron()), {0, 1, 2, 3, 4, 5}, true)}}};
       },
       2,
       {1, 1, 1}},
      {"PCD ascii",
       [points] {
         // The colour 0xff8000 goes in each point's rgb field; only the positions count towards
         // the size.
         return Files{{{"p.pcd", pcd(points, 0xff8000, PcdData::ascii)}}};
       },
       0,
       {2, 2, 3},
       1},
      {"PCD binary",
       [points] {
         return Files{{{"p.pcd", pcd(points, 0xff8000, PcdData::binary)}}};
       },
       0,
       {2, 2, 3},
       1},
      {"PCD binary_compressed",
       [points] {
         return Files{{{"p.pcd", pcd(points, 0xff8000, PcdData::binary_compressed)}}};
       },
       0,
       {2, 2, 3},
       1},
  };
}

TEST(ViewerReaders, ReadEveryFormatIntoMeshesOrPoints) {
  for (const auto& c : good_cases()) {
    const Files files = c.files();
    const ReadResult result = read(files);
    ASSERT_TRUE(result.ok()) << c.what << ": " << result.error;
    EXPECT_EQ(triangle_count(result.model), c.triangles) << c.what;
    EXPECT_EQ(result.model.clouds.size(), c.clouds) << c.what;
    const auto size = bounds(result.model).size();
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(size[k], c.size[k], 1e-4) << c.what << " axis " << k;
    // Normals must match positions one for one, whether or not the file supplied them.
    for (const auto& mesh : result.model.meshes) {
      EXPECT_EQ(mesh.normals.size(), mesh.positions.size()) << c.what << ": every vertex gets a normal";
    }
  }
}

// Every prefix of a sound file is a damaged one: each must be refused with words or read, never crash.
TEST(ViewerReaders, CutShortFilesAreRefusedOrReadButNeverCrash) {
  for (const auto& c : good_cases()) {
    const Files whole = c.files();
    const auto& bytes = whole.owned[0].second;
    // Steps by a 200th of the file, at least one byte, so large files get about 200 cuts and small
    // ones every length.
    for (std::size_t cut = 0; cut < bytes.size(); cut += std::max<std::size_t>(1, bytes.size() / 200)) {
      // Each cut starts from a fresh copy; only the opened file is cut, and companions stay whole.
      Files part = whole;
      part.owned[0].second.resize(cut);
      const ReadResult result = read(part);
      if (!result.ok()) {
        // A refusal must carry a real sentence, more than ten characters long.
        EXPECT_GT(result.error.size(), 10u) << c.what << " cut at " << cut;
      }
    }
  }
}

TEST(ViewerReaders, RefuseDamagedFilesSayingWhatIsWrong) {
  // Replaces text inside the GLB's JSON chunk with text of the same length, so the lengths in the
  // file and chunk headers stay correct.
  auto glb_with = [](std::string from, std::string to) {
    auto bytes = glb(kQuad, kQuadIndices);
    std::string text(bytes.begin(), bytes.end());
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    return bytes_of(text);
  };
  auto pcd_text = [](std::string body) {
    // A header declaring three float fields and two points, with the body given after DATA.
    return bytes_of("FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nPOINTS 2\nDATA " + body);
  };
  // Writes the compressed and uncompressed sizes little-endian, then 13 bytes: a literal control
  // of 11 and the twelve bytes of one point's x, y and z.
  auto compressed_pcd_claiming = [](std::uint32_t packed, std::uint32_t unpacked) {
    ByteVector bytes = bytes_of("FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nPOINTS 1\nDATA binary_compressed\n");
    for (const std::uint32_t v : {packed, unpacked}) {
      for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
    bytes.insert(bytes.end(), {11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    return bytes;
  };
  const struct {
    const char* name;
    ByteVector bytes;
    const char* message;
  } cases[] = {
      {"a.stl",
       binary_stl({tetrahedron()[0], tetrahedron()[1], tetrahedron()[2], tetrahedron()[3], tetrahedron()[0],
                   tetrahedron()[1], tetrahedron()[2], tetrahedron()[3], tetrahedron()[0], tetrahedron()[1],
                   tetrahedron()[2], tetrahedron()[3]},
                  4294967295u),
       "this STL says it has 4294967295 triangles but holds 12"},
      {"a.stl", bytes_of("solid x\nfacet\nouter loop\nvertex 1 2 3\nvertex 1 2\n"),
       "line 5 of this STL has a vertex without three numbers"},
      {"a.stl", bytes_of("solid x\nvertex 1 2 3\nvertex 1 2 3\n"),
       "this STL has 2 vertices, which do not make whole triangles"},
      {"a.stl", bytes_of("abc"), "this STL is too short to be one (3 bytes)"},
      {"a.obj", bytes_of("v 0 0 0\nv 1 0 0\nf 1 2 3\n"),
       "line 3 of this OBJ names vertex 3 but only 2 come before it"},
      {"a.obj", bytes_of("v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 -4\n"),
       "line 4 of this OBJ names vertex -4 but only 3 come before it"},
      {"a.obj", bytes_of("v 0 zero 0\n"), "line 1 of this OBJ has \"zero\" where a number belongs"},
      {"a.obj", bytes_of("# nothing\nv 1 2 3\n"), "this OBJ has no faces to show"},
      {"a.glb", glb_with(R"("count":4,"type":"VEC3")", R"("count":9,"type":"VEC3")"),
       "this glTF's positions claims 9 elements but its buffer holds fewer"},
      {"a.glb", glb_with(R"("indices":1)", R"("indices":7)"),
       "this glTF could not be read: primitive indices accessor out of bounds"},
      {"a.glb", glb_with(R"("mesh":0)", R"("mesh":4)"), "this glTF names mesh 4 but has 1"},
      {"a.glb", bytes_of("glTF but no more"), "this glTF could not be read"},
      {"a.glb", bytes_of("{\"asset\":{}}"), "this GLB does not start with a binary glTF header"},
      {"a.gltf", bytes_of("{\"asset\":"), "this glTF could not be read"},
      {"a.gltf", bytes_of(R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":4,"uri":"missing.bin"}]})"),
       "this glTF could not be read: File not found : missing.bin"},
      {"a.3mf", bytes_of("not a zip at all, just some words"),
       "this 3MF could not be opened: it is not a zip archive"},
      {"a.3mf", zip({{"3D/3dmodel.model", "<model><resources"}}, false),
       "this 3MF's model is not well-formed XML"},
      {"a.3mf", zip({{"other.txt", "hi"}}, false),
       "this 3MF could not be opened: it has no 3D/3dmodel.model"},
      {"a.3mf", three_mf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 3}),
       "this 3MF has a triangle corner \"3\" that is not one of its 3 vertices"},
      {"a.pcd", pcd_text("ascii\n1 2 3\n"), "this PCD says it has 2 points but holds 1"},
      {"a.pcd", pcd_text("ascii\n1 2\n"), "this PCD has a point with 2 values instead of 3"},
      {"a.pcd", pcd_text("binary\n123456789012"), "this PCD says it has 2 points but holds 1"},
      {"a.pcd", bytes_of("FIELDS x y z\nSIZE 4 4\n"), "this PCD names 3 fields but gives 2 size values"},
      {"a.pcd", bytes_of("FIELDS x y\nSIZE 4 4\nTYPE F F\nPOINTS 1\nDATA ascii\n1 2\n"),
       "this PCD has no x, y and z fields"},
      {"a.pcd", bytes_of("FIELDS x y z\nPOINTS 1\n"), "this PCD has no DATA line in its header"},
      {"a.pcd", compressed_pcd_claiming(12, 12000),
       "this PCD says it has 1 points (12 bytes) but its compressed data unpacks to 12000"},
      {"a.pcd", compressed_pcd_claiming(4000, 12),
       "this PCD says its compressed points take 4000 bytes but holds 13"},
      {"a.ply", bytes_of("ply"), ".ply files are not models that can be shown here"},
  };
  for (const auto& c : cases) {
    const ReadResult result = read(Files{{{c.name, c.bytes}}});
    EXPECT_FALSE(result.ok()) << c.message;
    // A message need only begin with the expected words, so later detail such as a library's own
    // error may follow.
    EXPECT_TRUE(result.error.starts_with(c.message))
        << "expected: " << c.message << "\n     got: " << result.error;
  }
}

TEST(ViewerReaders, TriangleCountSumsCornersOverAllMeshesBeforeDividing) {
  Model model;
  Mesh unindexed;
  unindexed.positions.resize(4 * 3);  // four vertices, no indices
  Mesh indexed;
  indexed.positions.resize(3 * 3);
  indexed.indices = {0, 1, 2, 0, 1};  // five corners
  model.meshes = {unindexed, indexed};
  EXPECT_EQ(triangle_count(model), 3u);  // (4 + 5) / 3, not 4/3 + 5/3
  model.clouds.push_back({{0, 0, 0, 1, 1, 1}, {}});
  EXPECT_EQ(triangle_count(model), 3u) << "points are not triangles";
  EXPECT_EQ(triangle_count(Model{}), 0u);
}

TEST(ViewerReaders, GltfPlacesMeshesByTheirNodesAndKeepsMaterialsAndTextures) {
  // Uses a node translation of (10, -1, 0) and a 2 by 2 PNG of one colour. Since the quad's
  // minimum is the origin, the box minimum equals the translation.
  const auto parts = gltf(kQuad, kQuadIndices, "", {10, -1, 0}, png(2, 2, {10, 20, 30, 255}));
  const Files files{{{"m.gltf", bytes_of(parts.json)}}};
  const ReadResult result = read(files);
  ASSERT_TRUE(result.ok()) << result.error;
  const Box box = bounds(result.model);
  EXPECT_NEAR(box.min[0], 10, 1e-6);
  EXPECT_NEAR(box.min[1], -1, 1e-6);
  ASSERT_EQ(result.model.meshes.size(), 1u);
  const Mesh& mesh = result.model.meshes[0];
  ASSERT_EQ(mesh.material, 0);
  const Material& material = result.model.materials[0];
  // 0.4 is the green of the fixture's baseColorFactor.
  EXPECT_FLOAT_EQ(material.base_colour[1], 0.4f);
  ASSERT_EQ(material.texture, 0);
  const Texture& texture = result.model.textures[0];
  EXPECT_EQ(texture.width, 2);
  // 2 * 2 pixels * 4 channels = 16 bytes; byte 2 is the first pixel's blue, 30.
  EXPECT_EQ(texture.rgba.size(), 16u);
  EXPECT_EQ(texture.rgba[2], 30);
  // Four vertices with two coordinates each.
  EXPECT_EQ(mesh.uvs.size(), 8u);
}

TEST(ViewerReaders, ObjTakesColoursAndTexturesFromItsMaterialsWhereTheLibrarySits) {
  // Three usemtl groups give three meshes: one with texture coordinates and normals, one with
  // normals only, and one naming a material the library lacks.
  const std::string obj =
      "mtllib mats/a.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\n"
      "usemtl plain\nf 1/1/1 2/2/1 3/3/1\nusemtl wood\nf 1//1 3//1 2//1\nusemtl unknown\nf 1 2 3\n";
  // The texture path is written relative to the library, so it is found under mats/; the map_Kd
  // options before it do not stop it being found.
  const Files files{{{"m.obj", bytes_of(obj)},
                     {"mats/a.mtl", bytes_of("newmtl plain\nKd 0.1 0.2 0.3\nd 0.5\n\nnewmtl wood\n"
                                             "map_Kd -s 1 1 1 -bm 0.5 tex/wood.png\n")},
                     {"mats/tex/wood.png", png(1, 1, {200, 100, 50, 255})}}};
  const ReadResult result = read(files);
  ASSERT_TRUE(result.ok()) << result.error;
  ASSERT_EQ(result.model.meshes.size(), 3u);
  const auto& plain = result.model.materials.at(static_cast<std::size_t>(result.model.meshes[0].material));
  EXPECT_FLOAT_EQ(plain.base_colour[2], 0.3f);
  // d 0.5 becomes the alpha channel.
  EXPECT_FLOAT_EQ(plain.base_colour[3], 0.5f);
  EXPECT_EQ(result.model.meshes[0].uvs.size(), 6u);
  // The third float is the first vertex's normal z, taken from vn 0 0 1.
  EXPECT_FLOAT_EQ(result.model.meshes[0].normals[2], 1.0f);
  const auto& wood = result.model.materials.at(static_cast<std::size_t>(result.model.meshes[1].material));
  ASSERT_EQ(wood.texture, 0);
  EXPECT_EQ(result.model.textures[0].rgba[0], 200);
  EXPECT_TRUE(result.model.meshes[1].uvs.empty()) << "corners without texture coordinates";
  // -1 means the mesh has no material.
  EXPECT_EQ(result.model.meshes[2].material, -1);
}

TEST(ViewerReaders, ThreeMfAppliesItsBuildTransformAndColour) {
  // The build item's transform moves the triangle 10 along x, and the object's base material is
  // red.
  const Files files{{{"m.3mf", three_mf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2})}}};
  const ReadResult result = read(files);
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_NEAR(bounds(result.model).min[0], 10, 1e-6);
  ASSERT_EQ(result.model.meshes.at(0).material, 0);
  EXPECT_FLOAT_EQ(result.model.materials[0].base_colour[0], 1.0f);
  EXPECT_FLOAT_EQ(result.model.materials[0].base_colour[1], 0.0f);
}

TEST(ViewerReaders, PcdKeepsPointColours) {
  // 0x00ff8040 unpacks to red 0xff, green 0x80 and blue 0x40, stored three bytes per point.
  const Files files{{{"p.pcd", pcd({{1, 2, 3}}, 0x00ff8040, PcdData::binary_compressed)}}};
  const ReadResult result = read(files);
  ASSERT_TRUE(result.ok()) << result.error;
  const auto& cloud = result.model.clouds.at(0);
  EXPECT_EQ(cloud.positions, (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(cloud.colours, (std::vector<std::uint8_t>{0xff, 0x80, 0x40}));
}

TEST(ViewerReaders, PcdColoursNoWordHoldsAreBlack) {
  // Colours are read as numbers. 1.67444e+15 does not fit a 32-bit word and -5 is negative, so
  // both become black, while 16711680 (0xff0000) is pure red.
  const Files files{{{"p.pcd", bytes_of("FIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F U\nPOINTS 3\nDATA ascii\n"
                                        "0 0 0 1.67444e+15\n1 1 1 -5\n2 2 2 16711680\n")}}};
  const ReadResult result = read(files);
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.model.clouds.at(0).colours, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 255, 0, 0}));
}

TEST(ViewerReaders, LzfCopiesBackReferencesAndRefusesOnesBeforeTheStart) {
  // "ab" then a back-reference of 2 + 2 bytes, 2 back: "ababab".
  const ByteVector good = {1, 'a', 'b', (2 << 5), 1};
  std::uint8_t out[6];
  ASSERT_TRUE(lzf_decompress(good, out, sizeof out));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "ababab");
  // Offset byte 5 reaches six bytes back when only two have been written.
  const ByteVector too_far = {1, 'a', 'b', (2 << 5), 5};
  EXPECT_FALSE(lzf_decompress(too_far, out, sizeof out));
  // Length field 7 takes the next byte, 200, as extra length, so the copy would run far past the
  // six-byte output.
  const ByteVector overflowing = {1, 'a', 'b', (7 << 5), 200, 1};
  EXPECT_FALSE(lzf_decompress(overflowing, out, sizeof out));
  EXPECT_FALSE(lzf_decompress(ByteVector{5, 'a'}, out, sizeof out)) << "a literal run past the input";
}

}  // namespace
}  // namespace tessary::viewer
