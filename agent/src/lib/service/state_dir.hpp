#pragma once

#include <filesystem>

#include "service/start_options.hpp"

namespace tessary::agent {

// The user's home folder: HOME when set, else the password database; nothing when neither tells.
std::optional<std::filesystem::path> locate_home_dir(const Environment& env);

// The folder where the service keeps its own state: TESSARY_HOME when set, else ".tessary" in the user's
// home folder. Throws StartError when neither can be found.
std::filesystem::path locate_state_dir(const Environment& env);

// Creates the folder (private to the user) when it is missing. Throws std::runtime_error in user words.
void prepare_state_dir(const std::filesystem::path& dir);

}  // namespace tessary::agent
