#pragma once

// Pictures inside models (PNG, JPEG and the other kinds stb_image reads), decoded to RGBA.

#include "model.hpp"

namespace tessary::viewer {

// False when the bytes are not a picture or it is larger than kMaxTextureSide on a side.
bool decode_image(Bytes bytes, Texture& out);

}  // namespace tessary::viewer
