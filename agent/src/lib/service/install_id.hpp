#pragma once

#include <filesystem>
#include <string>

namespace tessary::agent {

// The name of the file in the state folder that holds the installation's id.
inline constexpr const char* kInstallIdFile = "install-id";

// The id of this installation: made at random the first time and kept in the state folder, so that every
// later start answers the same. A damaged file is replaced by a new id. Throws std::system_error when the
// folder cannot be read or written.
std::string load_or_create_install_id(const std::filesystem::path& state_dir);

}  // namespace tessary::agent
