#!/usr/bin/env bash
# Compiles the 3D asset viewer (readers, camera, WebGL2 renderer) to WebAssembly with Debian's emscripten:
#   viewer/build_module.sh <output folder>
# writes tessary_asset_viewer.mjs (an ES module factory) and tessary_asset_viewer.wasm there. emcc searches
# only its own sysroot, so the few library headers the readers use are offered through a folder of links.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: build_module.sh <output folder>}
mkdir -p "$out"

if ! command -v emcc >/dev/null; then
  echo "viewer: emcc is missing; install the Debian package emscripten (make deps)" >&2
  exit 1
fi

headers=$(mktemp -d)
trap 'rm -rf "$headers"' EXIT
ln -s /usr/include/tiny_gltf.h /usr/include/stb/stb_image.h /usr/include/nlohmann /usr/include/rapidxml "$headers/"

exports=_malloc,_free,_viewer_new,_viewer_load,_viewer_error,_viewer_orbit,_viewer_zoom,_viewer_size,_viewer_render,_viewer_triangles,_viewer_free
sources=("$here"/src/*.cpp)

# Debian's node does not look in /usr/share/nodejs, where emscripten's JavaScript dependencies live.
NODE_PATH=/usr/share/nodejs emcc -std=c++20 -Os -flto -Wall -Wextra -Werror -isystem "$headers" -I "$here/src" \
  "${sources[@]}" \
  -sUSE_WEBGL2=1 -sMIN_WEBGL_VERSION=2 -sMAX_WEBGL_VERSION=2 \
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createAssetViewerModule -sENVIRONMENT=web \
  -sALLOW_MEMORY_GROWTH=1 -sFILESYSTEM=0 -sDYNAMIC_EXECUTION=0 \
  -sEXPORTED_FUNCTIONS="$exports" -sEXPORTED_RUNTIME_METHODS=UTF8ToString,stringToUTF8,lengthBytesUTF8 \
  -o "$out/tessary_asset_viewer.mjs"
