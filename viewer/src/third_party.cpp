// The one translation unit that holds the implementations of the header-only libraries the readers use.
// Pictures larger than the renderer would take are refused by the decoder itself, before it allocates.

#define STBI_MAX_DIMENSIONS 8192
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_IMPLEMENTATION
#define TINYGLTF_IMPLEMENTATION
#include "gltf_library.hpp"
#include "image.hpp"
#include "model.hpp"

namespace tessary::viewer {

static_assert(STBI_MAX_DIMENSIONS == kMaxTextureSide);

bool decode_image(Bytes bytes, Texture& out) {
  if (bytes.empty() || bytes.size() > 0x7fffffff) return false;
  int width = 0, height = 0, components = 0;
  stbi_uc* pixels =
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &components, 4);
  if (pixels == nullptr) return false;
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  out.width = width;
  out.height = height;
  out.rgba.assign(pixels, pixels + size);
  stbi_image_free(pixels);
  return true;
}

}  // namespace tessary::viewer
