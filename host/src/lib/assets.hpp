// The client's files, compressed inside the executable, and their lookup by request path.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessary::assets {

struct Asset {
  std::string_view path;        // "/index.html"
  std::string_view media_type;  // "text/html; charset=utf-8"
  std::span<const unsigned char> gzip;
  std::size_t size;  // uncompressed
};

// Finds what serves a request path: the path itself, path + ".html", path + "/index.html", then
// "/index.html", so that a reload on a client route shows the client again.
std::optional<Asset> lookup(std::string_view request_path);

// An exact match only.
std::optional<Asset> find(std::string_view path);

std::string inflate(const Asset& asset);

}  // namespace tessary::assets
