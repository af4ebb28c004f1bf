#pragma once

#include <string>
#include <string_view>

#include "http/router.hpp"
#include "native/native_preview.hpp"

namespace tessary::agent::native {

// The native engines and a native project's preview:
//   GET  /toolchains                     → the toolchains record
//   POST /toolchains/unreal-cpp/install  → always an error: on Linux the compiler comes with the engine or
//                                          the distribution
//   POST /projects/{id}/capture          → the PNG, with the engine's check in the header x-tessary-check
//                                          (URI-component encoded)
//   POST /projects/{id}/open-editor      → {opened: true} once the editor was started
//   POST /projects/{id}/build {install}  → the build status, building
//   GET  /projects/{id}/build            → the build status
// `preview` must outlive the router.
void add_native_routes(Router& router, NativePreview& preview);

// Encodes text the way encodeURIComponent does, so that any text fits in a header and decodes back.
std::string encode_uri_component(std::string_view text);

}  // namespace tessary::agent::native
