#pragma once

#include <filesystem>
#include <string>

namespace tessary::agent::testing {

// A development server that stands in for a project's Vite: it answers every page with "preview of
// <folder>", and accepts any upgrade (the hot-reload WebSocket) and then echoes what it is sent, so that
// a test sees bytes pass both ways. Written as the project's node_modules/.bin/vite, taking Vite's
// --host/--port arguments.
void install_standin_vite(const std::filesystem::path& project_folder);

}  // namespace tessary::agent::testing
