// Writes the fuzzers' seed corpus, one folder per format, from the tests' fixture writers:
//   viewer_fuzz_seeds <folder>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "../tests/fixtures.hpp"

using namespace tessary::viewer::fixtures;

namespace {

// Puts each seed at <folder>/<format>/seed<index>, creating the format's folder if needed. The
// same format and index overwrite an earlier file.
void write(const std::filesystem::path& folder, const std::string& format, int index,
           const ByteVector& bytes) {
  std::filesystem::create_directories(folder / format);
  std::ofstream out(folder / format / ("seed" + std::to_string(index)), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: viewer_fuzz_seeds <folder>\n";
    // Exit status 2 signals wrong usage, distinct from success.
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  // Four x y z vertices. The last has z 0.5, so the quad is not flat and its box has depth;
  // quad_indices splits it into triangles 0 1 2 and 0 2 3.
  const std::vector<float> quad = {0, 0, 0, 2, 0, 0, 2, 3, 0, 0, 3, 0.5f};
  const std::vector<std::uint16_t> quad_indices = {0, 1, 2, 0, 2, 3};
  const std::vector<std::array<float, 3>> points = {{0, 0, 0}, {1, 2, 3}, {-1, 0, 0.5f}};
  write(folder, "stl", 0, binary_stl(tetrahedron()));
  write(folder, "stl", 1, bytes_of(ascii_stl(tetrahedron())));
  write(folder, "obj", 0,
        bytes_of(
            "mtllib a.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvn 0 0 1\nusemtl m\nf 1/1/1 2/1/1 -1/1/1\n"));
  // Material-library text, which the harness also hands over as a.mtl when fuzzing obj; its
  // texture option names a.bin.
  write(folder, "obj", 1, bytes_of("newmtl m\nKd 1 0 0\nmap_Kd -s 1 1 1 a.bin\n"));
  write(folder, "glb", 0, glb(quad, quad_indices));
  write(folder, "gltf", 0, bytes_of(gltf(quad, quad_indices).json));
  write(folder, "gltf", 1,
        bytes_of(gltf(quad, quad_indices, "a.bin", {1, 2, 3}, png(2, 2, {1, 2, 3, 4})).json));
  write(folder, "3mf", 0, three_mf(quad, {0, 1, 2, 0, 2, 3}));
  write(folder, "3mf", 1, three_mf(quad, {0, 1, 2, 0, 2, 3}, true));
  write(folder, "pcd", 0, pcd(points, 0xff8000, PcdData::ascii));
  write(folder, "pcd", 1, pcd(points, 0xff8000, PcdData::binary));
  write(folder, "pcd", 2, pcd(points, 0xff8000, PcdData::binary_compressed));
  // Colours no 32-bit word can hold, as text.
  write(folder, "pcd", 3,
        bytes_of("FIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F U\nPOINTS 3\nDATA ascii\n0 0 0 1.67444e+15\n"
                 "1 1 1 -5\n2 2 2 nan\n"));
  return 0;
}
