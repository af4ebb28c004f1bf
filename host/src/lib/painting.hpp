// How the web view paints. WebKit paints page content with the GPU through OpenGL; on a machine without a
// GPU that OpenGL is a software renderer (Mesa's llvmpipe), and painting through it costs far more processor
// time than painting on the processor directly. Without a GPU the host asks WebKit for the latter.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tessary::painting {

// The variable WebKit's web processes read to paint page content on the processor.
inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Whether the machine offers a GPU render node (a `renderD*` device in the DRM folder).
bool has_render_node(const std::filesystem::path& dri_folder);

// Whether to ask for painting on the processor: only without a render node, and never over a value the user
// set for the variable themselves.
bool paint_on_cpu(const std::filesystem::path& dri_folder, const std::optional<std::string>& user_choice);

// Sets the variable for the web processes the host starts from now on, when `paint_on_cpu` says so; true
// when it did. Call it before any other thread runs: it changes the environment.
bool choose(const std::filesystem::path& dri_folder = "/dev/dri");

}  // namespace tessary::painting
