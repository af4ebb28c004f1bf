/*
 * Gives this installation a stable id that is stored in the state folder. A readable, well-formed
 * file is returned as it is, and a damaged one is overwritten with a fresh random id. A missing
 * file is created atomically; if another start created it first, that start's id is used instead.
 */
#include "service/install_id.hpp"

#include <spdlog/spdlog.h>

#include <optional>

#include "util/atomic_file.hpp"
#include "util/secure.hpp"

namespace tessary::agent {
namespace {

// Only the lowercase 8-4-4-4-12 form passes, so uppercase hex or a missing dash counts as damage.
bool is_install_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// nullopt means the file could not be read; an empty string means the trimmed content is not an
// id.
std::optional<std::string> read_install_id(const std::filesystem::path& file) {
  auto content = read_file(file);
  if (!content) return std::nullopt;
  while (!content->empty() &&
         (content->back() == '\n' || content->back() == '\r' || content->back() == ' ')) {
    content->pop_back();
  }
  if (is_install_id(*content)) return content;
  return std::string();  // present but damaged
}

}  // namespace

std::string load_or_create_install_id(const std::filesystem::path& state_dir) {
  const auto file = state_dir / kInstallIdFile;
  if (auto existing = read_install_id(file)) {
    if (!existing->empty()) return *existing;
    const std::string fresh = random_uuid();
    spdlog::warn("the installation id in {} was damaged; a new one replaces it", file.string());
    write_file_atomically(file, fresh + "\n");
    return fresh;
  }
  const std::string fresh = random_uuid();
  if (create_file_atomically(file, fresh + "\n")) return fresh;
  // Another start made the file at the same moment: its id is the one that counts.
  if (auto winner = read_install_id(file); winner && !winner->empty()) return *winner;
  // The other start's file was unreadable or damaged, so this start's id overwrites it.
  write_file_atomically(file, fresh + "\n");
  return fresh;
}

}  // namespace tessary::agent
