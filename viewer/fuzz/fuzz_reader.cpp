// libFuzzer harness for the viewer's readers. The format under test comes from TESSARY_FUZZ_FORMAT (glb,
// gltf, obj, stl, 3mf or pcd), so one instrumented build serves a run per reader. Whatever the bytes, a
// reader must return a model or a message; a crash, a leak, undefined behaviour or an allocation past
// -malloc_limit_mb is a finding.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "readers.hpp"

namespace {
std::string format = "stl";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* chosen = std::getenv("TESSARY_FUZZ_FORMAT")) format = chosen;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessary::viewer;
  FileList files;
  files.files.push_back({"model." + format, Bytes(data, size)});
  // A referring format also gets its input as the first file it may name, so references lead somewhere.
  files.files.push_back({"a.mtl", Bytes(data, size)});
  files.files.push_back({"a.bin", Bytes(data, size)});
  const ReadResult result = read_model(files.files[0].name, files);
  if (result.ok()) {
    (void)triangle_count(result.model);
    (void)bounds(result.model);
  } else if (result.error.empty()) {
    std::abort();
  }
  return 0;
}
