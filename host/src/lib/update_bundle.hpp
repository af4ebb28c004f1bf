// Swapping an unpacked release into the installed bundle: every entry replaced, or every entry put back.
// Synchronous and blocking; the jobs run it on a worker thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessary::update {

// Moves every top-level entry of `staging` into `bundle`, replacing the entry of the same name; entries only
// the bundle has stay. Files are replaced by one rename each, folders by moving the old one aside into a
// folder beside the bundle and the new one in. Either everything is replaced, or after a failure every entry
// is put back as it was and the reason is returned. `rename` is rename(2) unless a test gives another.
using Rename = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;
std::optional<std::string> replace_bundle(const std::filesystem::path& bundle,
                                          const std::filesystem::path& staging, const Rename& rename = {});

// The reason an unpacked release cannot be installed, or nothing: it must hold the executable `tessary`.
std::optional<std::string> check_staging(const std::filesystem::path& staging);

}  // namespace tessary::update
