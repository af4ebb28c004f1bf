#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::agent {

// The label of a template the application offers ("React XR" for `react-xr-developer`); nothing for an
// identifier the application does not know.
std::optional<std::string_view> template_label(std::string_view id);

// Where a project's files come from: the folder of the template `id` inside `templates_dir`. Throws Error
// with words for the user: invalid for an identifier that is no template, unsupported for a template of the
// application that this installation does not carry yet, failed when the templates folder itself is missing.
std::filesystem::path find_template(const std::filesystem::path& templates_dir, std::string_view id);

// Copies the template folder into `target` (which must not exist yet), leaving out what a template may carry
// from its own development: installed packages, a git history, build output, and the caches and logs an
// engine (Unity, Unreal Engine, Xcode) makes when it opens the template. Symbolic links are copied as links.
// Throws std::filesystem::filesystem_error.
void copy_template(const std::filesystem::path& template_dir, const std::filesystem::path& target);

// The templates folder beside the running executable, where the application ships it.
std::filesystem::path templates_beside_executable();

}  // namespace tessary::agent
