/*
 * Picks the reader for a model from its file name's extension and, only after a successful read,
 * fills in the normals the format lacked.
 */
#include "readers.hpp"

namespace tessary::viewer {

std::string extension_of(std::string_view file_name) {
  const auto slash = file_name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const auto dot = base.rfind('.');
  // No dot, or a dot that begins the name, gives no extension: ".stl" yields "" while
  // "parts/Gear.STL" yields "stl".
  if (dot == std::string_view::npos || dot == 0) return "";
  std::string ext(base.substr(dot + 1));
  for (auto& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

ReadResult read_model(std::string_view file_name, const FileList& files) {
  if (files.files.empty()) return {{}, "there is no file to read"};
  const std::string ext = extension_of(file_name);
  const Bytes data = files.files[0].bytes;
  ReadResult result;
  // glTF and OBJ get the whole list so they can reach the files they refer to; the other formats
  // read only the first file's bytes.
  if (ext == "glb") {
    result = read_gltf(files, true);
  } else if (ext == "gltf") {
    result = read_gltf(files, false);
  } else if (ext == "obj") {
    result = read_obj(files);
  } else if (ext == "stl") {
    result = read_stl(data);
  } else if (ext == "3mf") {
    result = read_3mf(data);
  } else if (ext == "pcd") {
    result = read_pcd(data);
  } else {
    result.error = ext.empty() ? "a model file needs an extension such as .glb or .obj"
                               : "." + ext + " files are not models that can be shown here";
  }
  if (result.ok()) add_missing_normals(result.model);
  return result;
}

}  // namespace tessary::viewer
