/*
 * Swaps a staged release into the installed bundle entry by entry and keeps a log for undoing it.
 * replace_bundle reads the top-level names of staging in sorted order, makes a private aside
 * folder beside the bundle and records one Step per name. For each name the old entry is either
 * hard-linked or moved aside, and then the fresh entry is renamed onto the target. After a failure
 * the recorded steps are undone in reverse; the aside folder is removed unless something could not
 * be put back. check_staging only requires an executable regular file named tessary.
 */
#include "update_bundle.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tessary::update {
namespace fs = std::filesystem;

std::optional<std::string> replace_bundle(const fs::path& bundle, const fs::path& staging,
                                          const Rename& given) {
  Rename rename = given ? given : [](const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str());
  };
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return "the unpacked update cannot be read: " + ec.message();
  // Sorting makes the order of replacement, and so which entries have been handled when a failure
  // occurs, independent of directory order.
  std::sort(names.begin(), names.end());
  struct stat info;
  if (::stat(bundle.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return "the application folder " + bundle.string() + " is missing";
  }
  std::string aside_name = (bundle.parent_path() / ".tessary-previous-XXXXXX").string();
  // Mode 0700 and the random suffix that g_mkdtemp_full puts in place of the XXXXXX make the aside
  // folder private and unique.
  if (!g_mkdtemp_full(aside_name.data(), 0700)) {
    return std::string("the current files cannot be set aside: ") + std::strerror(errno);
  }
  const fs::path aside = aside_name;

  struct Step {
    fs::path target, fresh, old;
    bool old_linked = false;  // the old file also lies in the aside folder, still in place
    bool old_aside = false;   // the old entry was moved into the aside folder
    bool fresh_in = false;
  };
  std::vector<Step> steps;
  std::optional<std::string> failure;
  auto refuse = [&](const std::string& name, int error) {
    failure = "the update cannot replace " + name + ": " + std::strerror(error);
  };
  for (const std::string& name : names) {
    Step step{bundle / name, staging / name, aside / name};
    struct stat old_info, fresh_info;
    if (::lstat(step.fresh.c_str(), &fresh_info) != 0) {
      refuse(name, errno);
      break;
    }
    if (::lstat(step.target.c_str(), &old_info) == 0) {
      // A file is replaced in one rename, with a second link to the old one kept for putting it back; a
      // folder cannot be renamed over, so the old one moves aside first.
      bool folders = S_ISDIR(old_info.st_mode) || S_ISDIR(fresh_info.st_mode);
      // Used only when neither side is a folder: the hard link keeps the old file reachable while
      // the next rename replaces the target in one step.
      if (!folders && ::link(step.target.c_str(), step.old.c_str()) == 0) {
        step.old_linked = true;
      } else if (rename(step.target, step.old) == 0) {
        step.old_aside = true;
      } else {
        refuse(name, errno);
        break;
      }
    }
    if (rename(step.fresh, step.target) != 0) {
      refuse(name, errno);
      // Recorded even though fresh_in is false, so the rollback can still return an old entry that
      // was moved aside.
      steps.push_back(step);
      break;
    }
    step.fresh_in = true;
    steps.push_back(step);
  }

  if (failure) {
    bool restored = true;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
      // Renaming the linked old file back over the target both restores it and drops the fresh
      // file in one step.
      if (it->fresh_in && it->old_linked) {
        if (rename(it->old, it->target) != 0) restored = false;
        continue;
      }
      // Otherwise the fresh entry goes back into staging first, which frees the target for the old
      // entry.
      if (it->fresh_in && rename(it->target, it->fresh) != 0) {
        restored = false;
        continue;
      }
      if (it->old_aside && rename(it->old, it->target) != 0) restored = false;
    }
    if (!restored) {
      return *failure + "; some of the previous files could not be put back and remain in " + aside.string();
    }
  }
  // Reached after success or after a complete rollback; on success the linked old files in it are
  // only second names, so removing them loses no data.
  fs::remove_all(aside, ec);
  return failure;
}

std::optional<std::string> check_staging(const fs::path& staging) {
  struct stat info;
  fs::path program = staging / "tessary";
  if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR)) {
    return "the update does not contain the executable tessary";
  }
  return std::nullopt;
}

}  // namespace tessary::update
