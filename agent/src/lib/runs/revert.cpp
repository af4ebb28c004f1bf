/*
 * Undoes a run's file writes in two passes. The first pass reads the run's fragment_update events
 * and keeps, for each file, its content before the first event and the code of the last event. The
 * second pass compares each file on disk with those two and restores it, deletes it, or reports it
 * as unknown or a conflict. A version is recorded only when some file actually changed.
 */
#include "runs/revert.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "files/history.hpp"
#include "files/path_guard.hpp"
#include "http/api.hpp"
#include "runs/run_events.hpp"
#include "util/fd_io.hpp"
#include "util/json_depth.hpp"

namespace tessary::agent::runs {
namespace {

// What one file goes back to.
struct FileChange {
  std::optional<std::string> before;  // nothing: the file did not exist
  std::string last_code;              // what the run wrote last
  // Becomes false when the first event lacks a string or null before, or when any event lacks
  // string code. Such a file is reported unknown and left untouched.
  bool usable = true;
};

}  // namespace

Json revert_run(Run& run, const std::filesystem::path& project_folder, std::optional<long long> after_seq,
                bool force) {
  // One undo at a time, so that two of them never write the same files at once.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);

  std::vector<std::string> order;
  std::map<std::string, FileChange> changes;
  // -1 when no seq is given, so the whole log is read.
  for (const LoggedEvent& logged : run.log().after(after_seq.value_or(-1))) {
    if (logged.kind != "fragment_update") continue;
    const Json entry = parse_json(logged.line);
    const Json& event = entry.is_object() ? entry["event"] : entry;
    const auto path = event.find("filePath");
    if (path == event.end() || !path->is_string()) continue;
    const std::string file = path->get<std::string>();
    const auto code = event.find("code");
    // first is true only for a file's first event, the only one whose before counts. Later events
    // just replace last_code, and order keeps files in the order the run first touched them.
    auto [found, first] = changes.try_emplace(file);
    FileChange& change = found->second;
    if (first) {
      order.push_back(file);
      const auto before = event.find("before");
      if (before == event.end()) {
        change.usable = false;
      } else if (before->is_string()) {
        change.before = before->get<std::string>();
      } else if (!before->is_null()) {
        change.usable = false;
      }
    }
    if (code != event.end() && code->is_string()) {
      change.last_code = code->get<std::string>();
    } else {
      change.usable = false;
    }
  }

  Json restored = Json::array(), deleted = Json::array(), unknown = Json::array(), conflicts = Json::array();
  const PathGuard guard(project_folder);
  for (const std::string& file : order) {
    const FileChange& change = changes[file];
    try {
      check_project_path(file);
      if (!change.usable) {
        unknown.push_back(file);
        continue;
      }
      const std::optional<std::string> now = guard.read_file_if_present(file);
      // Compares optionals, so a new file that is already gone (both empty) counts as undone and
      // lands in no list.
      if (now == change.before) continue;  // already as it was
      // For example, with before "a" and last written "b", finding "c" on disk is a conflict,
      // while finding "b" restores "a".
      if (now != change.last_code && !force) {
        conflicts.push_back(file);
        continue;
      }
      if (change.before) {
        guard.write_file(file, *change.before);
        restored.push_back(file);
      } else if (guard.remove(file)) {
        deleted.push_back(file);
      }
    } catch (const Error&) {
      // Only Error is caught. A path that check_project_path refuses, or an Error from the guard,
      // makes the file unknown and lets the loop go on.
      unknown.push_back(file);
    }
  }

  if (!restored.empty() || !deleted.empty()) {
    auto files = restored.get<std::vector<std::string>>();
    for (const auto& file : deleted) files.push_back(file.get<std::string>());
    run.log().append(events::reverted(files));
    const std::string prompt = first_line(run.record().prompt);
    const std::string message =
        after_seq ? "Undo the end of the run \"" + prompt + "\"" : "Undo the run \"" + prompt + "\"";
    try {
      // A version that cannot be recorded only logs a warning. The files stay undone and the
      // result is still returned.
      record_version(project_folder, message, "");
    } catch (const std::exception& failure) {
      spdlog::warn("run {}: cannot record a version after undoing it: {}", run.id(), failure.what());
    }
  }
  return Json{{"restored", restored}, {"deleted", deleted}, {"unknown", unknown}, {"conflicts", conflicts}};
}

}  // namespace tessary::agent::runs
