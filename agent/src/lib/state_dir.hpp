#pragma once

#include <filesystem>

#include "start_options.hpp"

namespace tessary::agent {

// The folder where the service keeps its own state: TESSARY_HOME when set, else ".tessary" in the user's
// home folder. Throws StartError when neither can be found.
std::filesystem::path locate_state_dir(const Environment& env);

// Creates the folder (private to the user) when it is missing. Throws std::runtime_error in user words.
void prepare_state_dir(const std::filesystem::path& dir);

}  // namespace tessary::agent
