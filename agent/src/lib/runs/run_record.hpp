#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tessary::agent::runs {

using Json = nlohmann::ordered_json;

// A run's record, kept as `run.json` in the run's folder: what was asked and where, never a secret. The
// file is written once, when the run is made, and only read after that.
struct RunRecord {
  std::string id;
  std::string project_id;
  std::string prompt;
  std::int64_t created_at = 0;  // milliseconds since the epoch
  std::string engine;
  std::string model;
  std::string template_id;        // the project's template when the run was made
  Json request = Json::object();  // RunRequest::kept
  std::optional<Json> arm;        // the comparison the run is an arm of
  std::string workspace;          // the folder the run worked in when not its project's (an arm's copy)
};

// The largest run record read back from disk; a larger one was not written by this service.
inline constexpr std::uintmax_t kMaxRunRecordBytes = 1024 * 1024;

// The record as its file holds it: {id, projectId, prompt, createdAt, engine, model, template, request,
// arm?, workspace?}.
Json to_json(const RunRecord& record);

// Writes the record to `file` in one piece. Throws std::system_error when it cannot.
void write_run_record(const std::filesystem::path& file, const RunRecord& record);

// The record in `file`; nothing when it is missing, too large, not JSON or has no id. A member of another
// type than the service writes reads as empty.
std::optional<RunRecord> read_run_record(const std::filesystem::path& file);

}  // namespace tessary::agent::runs
