/*
 * Serves files from one compiled-in blob. A generated table gives each path its media type, where
 * its gzip bytes sit in the blob and its uncompressed size. lookup normalizes a request path and
 * tries candidates through find's linear exact-match scan, and inflate turns the gzip bytes back
 * into the file.
 */
#include "assets.hpp"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

extern "C" const unsigned char tessary_assets_blob[];

namespace tessary::assets {
namespace {

struct Entry {
  const char* path;
  const char* media_type;
  // offset and packed locate the gzip bytes in the blob; size is the length after decompression.
  unsigned offset;
  unsigned packed;
  unsigned size;
};

const Entry kEntries[] = {
#include "assets_index.inc"
};

Asset to_asset(const Entry& e) {
  return {e.path, e.media_type, {tessary_assets_blob + e.offset, e.packed}, e.size};
}

}  // namespace

std::optional<Asset> find(std::string_view path) {
  auto it =
      std::find_if(std::begin(kEntries), std::end(kEntries), [&](const Entry& e) { return path == e.path; });
  if (it == std::end(kEntries)) return std::nullopt;
  return to_asset(*it);
}

std::optional<Asset> lookup(std::string_view request_path) {
  std::string path(request_path.empty() ? "/" : request_path);
  if (!path.starts_with('/')) path = "/" + path;
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  if (path != "/") {
    // For example "docs/" becomes "/docs" and tries "/docs", "/docs.html" and "/docs/index.html",
    // then falls back to "/index.html".
    for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
      if (auto asset = find(candidate)) return asset;
    }
  }
  return find("/index.html");
}

std::string inflate(const Asset& asset) {
  if (asset.size == 0) return {};
  std::string out(asset.size, '\0');
  z_stream stream{};
  // 15 + 16 window bits makes zlib expect a gzip header.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) throw std::runtime_error("zlib refused to start");
  stream.next_in = const_cast<Bytef*>(asset.gzip.data());
  stream.avail_in = static_cast<uInt>(asset.gzip.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // A single Z_FINISH call into a buffer of exactly size bytes; any result but Z_STREAM_END means
  // the data was cut short or decompresses to more than size.
  int rc = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  if (rc != Z_STREAM_END) throw std::runtime_error("an embedded file is damaged");
  return out;
}

}  // namespace tessary::assets
