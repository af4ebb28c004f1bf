#pragma once

// The format readers. Every input is untrusted: each count or size a file claims is checked against the
// bytes that are really there (and against the limits in model.hpp) before anything is allocated, and each
// index and offset is checked before use. A reader never throws; it says what is wrong in words a person
// can act on ("this STL says it has 4294967295 triangles but holds 12").

#include <string>
#include <string_view>

#include "model.hpp"

namespace tessary::viewer {

struct ReadResult {
  Model model;
  std::string error;  // empty when the model was read
  bool ok() const { return error.empty(); }
};

// Reads files.files[0] as the format its name's extension says (compared in lower case); the other files
// are what it refers to. Normals are filled in where the format had none.
ReadResult read_model(std::string_view file_name, const FileList& files);

ReadResult read_stl(Bytes data);
ReadResult read_obj(const FileList& files);
ReadResult read_gltf(const FileList& files, bool binary);
ReadResult read_3mf(Bytes data);
ReadResult read_pcd(Bytes data);

// The lower-case extension of a file name ("" when it has none).
std::string extension_of(std::string_view file_name);

}  // namespace tessary::viewer
