// The one place a run's `run.json` is turned into a RunRecord and back.

#include "runs/run_record.hpp"

#include <system_error>

#include "util/atomic_file.hpp"
#include "util/json_depth.hpp"

namespace tessary::agent::runs {
namespace {

// The member's text, or an empty string when the member is missing or is not a string, so a record
// with a wrongly typed member still loads.
std::string text_of(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// The eight core members, `request` included, are always written; `arm` only when set and
// `workspace` only when not empty, and read_run_record reads a missing one back as that same
// default.
Json to_json(const RunRecord& record) {
  Json out{{"id", record.id},
           {"projectId", record.project_id},
           {"prompt", record.prompt},
           {"createdAt", record.created_at},
           {"engine", record.engine},
           {"model", record.model},
           {"template", record.template_id},
           {"request", record.request}};
  if (record.arm) out["arm"] = *record.arm;
  if (!record.workspace.empty()) out["workspace"] = record.workspace;
  return out;
}

void write_run_record(const std::filesystem::path& file, const RunRecord& record) {
  write_file_atomically(file, to_json(record).dump());
}

// The size on disk is checked before reading, so an oversized file is never loaded; a failed size
// query also gives nothing.
std::optional<RunRecord> read_run_record(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error || size > kMaxRunRecordBytes) return std::nullopt;
  const auto text = read_file(file);
  if (!text) return std::nullopt;
  const Json json = parse_json(*text);
  if (!json.is_object()) return std::nullopt;
  RunRecord record;
  record.id = text_of(json, "id");
  // The id is the only member a record needs: without it the record is dropped, while every other
  // member falls back to its RunRecord default.
  if (record.id.empty()) return std::nullopt;
  record.project_id = text_of(json, "projectId");
  record.prompt = text_of(json, "prompt");
  // createdAt must be a JSON integer; a float or a string leaves it 0.
  if (const auto created = json.find("createdAt"); created != json.end() && created->is_number_integer()) {
    record.created_at = created->get<std::int64_t>();
  }
  record.engine = text_of(json, "engine");
  record.model = text_of(json, "model");
  record.template_id = text_of(json, "template");
  if (const auto request = json.find("request"); request != json.end() && request->is_object()) {
    record.request = *request;
  }
  // Any non-null arm is kept whatever its type, so an arm written as null reads as a run that is
  // no arm.
  if (const auto arm = json.find("arm"); arm != json.end() && !arm->is_null()) record.arm = *arm;
  record.workspace = text_of(json, "workspace");
  return record;
}

}  // namespace tessary::agent::runs
