#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessary::agent {

// The preview tools a web template gives its projects: the bridge that answers the workspace's frame
// messages, and the Vite plugin that adds it to the page. Both live in the template's `tessary/` folder.
inline constexpr const char* kPreviewToolFiles[] = {"tessary/preview-bridge.js", "tessary/vite-plugin.js"};

// Brings the preview tools of the project in `project` up to date from `template_dir`: each file is
// replaced atomically (through the path guard, so a link cannot carry the write out of the project), and the
// change is recorded as a version of the project, after the project's own changes since its last version
// are recorded on their own. Returns the files that changed.
//
// The project's Vite config must already use the plugin: a config that does not import it is the user's,
// and is left alone with an error that says what to add. Throws Error conflict when the template has no
// tools or the config does not use them; nothing is changed then.
std::vector<std::string> update_preview_tools(const std::filesystem::path& project,
                                              const std::filesystem::path& template_dir);

}  // namespace tessary::agent
