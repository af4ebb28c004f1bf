/*
 * Works out where the user's home folder and the service's state folder are, and creates the state
 * folder when it is missing. Each lookup checks the environment first, treating an empty value
 * like an unset one, and falls back to the password entry of the current user; only
 * locate_state_dir turns not finding a home into a StartError.
 */
#include "service/state_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <system_error>
#include <vector>

namespace tessary::agent {
namespace {

std::optional<std::filesystem::path> home_from_password_database() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no bound, so a 16384-byte buffer is used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A lookup error, no entry for this user and an empty home field all count as not knowing where
  // home is.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> locate_home_dir(const Environment& env) {
  if (const auto from_env = env("HOME"); from_env && !from_env->empty())
    return std::filesystem::absolute(*from_env);
  if (auto home = home_from_password_database()) return std::filesystem::absolute(*home);
  return std::nullopt;
}

std::filesystem::path locate_state_dir(const Environment& env) {
  if (const auto own = env("TESSARY_HOME"); own && !own->empty()) return std::filesystem::absolute(*own);
  const std::optional<std::filesystem::path> home = locate_home_dir(env);
  if (!home) throw StartError("cannot tell where the home folder is; set HOME or TESSARY_HOME");
  return std::filesystem::absolute(*home / ".tessary");
}

void prepare_state_dir(const std::filesystem::path& dir) {
  std::error_code error;
  // A folder that already exists is returned as is, without touching its permissions.
  if (std::filesystem::is_directory(dir, error)) return;
  std::filesystem::create_directories(dir, error);
  if (error)
    throw std::runtime_error("cannot create the state folder " + dir.string() + ": " + error.message());
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, error);
}

}  // namespace tessary::agent
