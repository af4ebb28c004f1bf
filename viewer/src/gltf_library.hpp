#pragma once

// tinygltf as the readers use it, the same in every translation unit: no file system (files come from the
// gathered list), no picture writing, and no exceptions, so that malformed JSON is an error to report rather
// than an abort of the whole module.

#ifndef TINYGLTF_NOEXCEPTION
#define TINYGLTF_NOEXCEPTION
#endif
#ifndef JSON_NOEXCEPTION
#define JSON_NOEXCEPTION
#endif
#define TINYGLTF_NO_FS
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_INCLUDE_STB_IMAGE
#define TINYGLTF_NO_INCLUDE_STB_IMAGE_WRITE

// clang-format off
#include <stb_image.h>
// Its writer still names file streams even when no file system is used.
#include <fstream>
#include <tiny_gltf.h>
// clang-format on
