// Build step: packs the built client into the host executable. Every file is gzip-compressed into one blob
// that an assembler file pulls in with .incbin; an index lists path, type, offset and sizes.
//
//   embed_assets <dist folder> <out.bin> <out-index.inc> <out-blob.S>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Maps a file's extension, compared case-insensitively, to the media type stored in the index; an
// unknown or missing extension gets application/octet-stream, so "LOGO.PNG" gives image/png and
// "README" gives the fallback.
std::string media_type(const fs::path& path) {
  // Built once on first call as a function-local static; keys carry the leading dot because
  // path::extension() returns it.
  static const std::map<std::string, std::string> types{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".wasm", "application/wasm"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},
      {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},
      {".wav", "audio/wav"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".glb", "model/gltf-binary"},
      {".gltf", "model/gltf+json"},
      {".hdr", "application/octet-stream"},
  };
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

// Compresses the whole input in one deflate call with a gzip wrapper (window bits 15 plus 16), so
// each entry in the blob is a complete gzip stream on its own.
std::string gzip(const std::string& input) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("zlib refused to start");
  }
  // deflateBound gives the most output this input can need, which is why a single Z_FINISH call is
  // expected to reach Z_STREAM_END; the buffer is then cut to total_out.
  std::string out(deflateBound(&stream, input.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&stream, Z_FINISH);
  // The stream is released before the result is checked, so a failed compression does not leave
  // zlib's state allocated.
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) throw std::runtime_error("zlib could not compress");
  out.resize(stream.total_out);
  return out;
}

// Quotes text as a C string literal for the index and for the assembler, escaping only double
// quotes and backslashes.
std::string c_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Exit code 2 means wrong usage; 1 means a missing index.html or a stream in a failed state.
int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: embed_assets <dist> <out.bin> <out-index.inc> <out-blob.S>\n";
    return 2;
  }
  fs::path dist = argv[1];
  if (!fs::exists(dist / "index.html")) {
    std::cerr << "embed_assets: " << dist << " has no index.html; build the client first\n";
    return 1;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory iteration order is unspecified, so sorting makes the blob and index identical from
  // run to run for the same files.
  std::sort(files.begin(), files.end());

  std::ofstream blob(argv[2], std::ios::binary);
  std::ofstream index(argv[3]);
  size_t offset = 0;
  for (const auto& file : files) {
    std::string rel = "/" + fs::relative(file, dist).generic_string();
    // A file whose path holds a double quote is left out of both blob and index, so offsets stay
    // contiguous.
    if (rel.find('"') != std::string::npos) continue;
    std::ifstream in(file, std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string packed = gzip(raw);
    blob.write(packed.data(), static_cast<std::streamsize>(packed.size()));
    // Each line is one brace initializer: path, media type, offset into the blob, compressed size
    // and original size, with unsigned suffixes.
    index << "{" << c_string(rel) << ", " << c_string(media_type(file)) << ", " << offset << "u, "
          << packed.size() << "u, " << raw.size() << "u},\n";
    // Offsets accumulate compressed sizes: entries of 300 and 120 packed bytes sit at offsets 0
    // and 300.
    offset += packed.size();
  }
  std::ofstream asm_file(argv[4]);
  // The symbol is 16-byte aligned read-only data whose bytes come from the blob file by absolute
  // path, so the assembler finds it from any working directory; one zero byte follows, and the
  // GNU-stack note marks the object as not needing an executable stack.
  asm_file << "  .section .rodata\n"
           << "  .global tessary_assets_blob\n"
           << "  .type tessary_assets_blob, @object\n"
           << "  .balign 16\n"
           << "tessary_assets_blob:\n"
           << "  .incbin " << c_string(fs::absolute(argv[2]).string()) << "\n"
           << "  .byte 0\n"
           << "  .section .note.GNU-stack,\"\",@progbits\n";
  // Any of the three streams left in a failed state turns into exit code 1.
  return blob && index && asm_file ? 0 : 1;
}
