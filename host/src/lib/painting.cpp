/*
 * Chooses whether WebKit paints on the processor: choose passes the user's own value of the
 * variable to paint_on_cpu, which asks for processor painting only when that value is unset and
 * the DRM folder has no renderD node.
 */
#include "painting.hpp"

#include <cstdlib>
#include <system_error>

#include "config.hpp"

namespace tessary::painting {

bool has_render_node(const std::filesystem::path& dri_folder) {
  std::error_code error;
  // A missing or unreadable folder ends the scan with `error` set and counts as no render node.
  for (std::filesystem::directory_iterator it(dri_folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

bool paint_on_cpu(const std::filesystem::path& dri_folder, const std::optional<std::string>& user_choice) {
  return !user_choice.has_value() && !has_render_node(dri_folder);
}

bool choose(const std::filesystem::path& dri_folder) {
  if (!paint_on_cpu(dri_folder, config::process_environment()(kCpuPaintingVariable))) return false;
  // The final 0 means setenv does not overwrite an existing value.
  return setenv(kCpuPaintingVariable, "1", 0) == 0;
}

}  // namespace tessary::painting
