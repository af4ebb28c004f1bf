#pragma once

#include <git2.h>

#include <filesystem>

namespace tessary::agent::testing {

// Points libgit2's global, XDG and system configuration at an empty folder, so that tests in this process
// neither read the real home's git settings nor depend on them.
inline void keep_git_away_from_home(const std::filesystem::path& empty_folder) {
  git_libgit2_init();
  for (const int level : {GIT_CONFIG_LEVEL_GLOBAL, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_SYSTEM}) {
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, empty_folder.c_str());
  }
}

}  // namespace tessary::agent::testing
