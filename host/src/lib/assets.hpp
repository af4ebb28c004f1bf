// The client's files, compressed inside the executable as a GLib resource bundle (built from client/dist at
// build time), and their lookup by request path.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "gobject.hpp"

namespace tessary::assets {

struct Asset {
  std::string path;             // "/index.html"
  std::string_view media_type;  // "text/html; charset=utf-8"
  std::size_t size;             // uncompressed
};

// Finds what serves a request path: the path itself, path + ".html", path + "/index.html", then
// "/index.html", so that a reload on a client route shows the client again.
std::optional<Asset> lookup(std::string_view request_path);

// An exact match only.
std::optional<Asset> find(std::string_view path);

// The file's bytes, decompressed as they are read.
GObjectPtr<GInputStream> open(const Asset& asset);

// The whole file, decompressed.
std::string contents(const Asset& asset);

}  // namespace tessary::assets
