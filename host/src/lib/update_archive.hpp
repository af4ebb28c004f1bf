// Unpacking a downloaded release: a gzip-compressed tar read with libarchive and written below one folder.
// A member that would land outside that folder refuses the whole archive, and nothing of the archive decides
// owners or special permission bits. Synchronous and blocking; the jobs run it on a worker thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessary::update {

// Unpacks `archive` into the existing folder `into`. Nothing when every member is in place, else the reason
// in the user's words: "the update archive is empty", "the update archive is refused: it holds the path …"
// (an absolute name, a ".." step, a link leading out, a device or pipe), "the update archive cannot be
// unpacked: …" (damaged or not a tar.gz). What was unpacked before a refusal stays in `into` for the caller
// to remove. `stop` is asked between members; when it answers true the unpacking ends with a reason.
std::optional<std::string> unpack(const std::filesystem::path& archive, const std::filesystem::path& into,
                                  const std::function<bool()>& stop = {});

}  // namespace tessary::update
