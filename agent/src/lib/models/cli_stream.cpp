/*
 * Turns the JSON lines the two agent tools print into run events, with one CliStreamMapper
 * subclass for each tool's format, chosen by for_engine. The caller feeds each output line to
 * line() in order and afterwards reads the finished and failed flags the subclasses set. For tool
 * calls that write files, before_write snapshots the file when the call is seen and keeps it in
 * writes_ under the call id. When the result arrives, after_write compares the snapshot with the
 * file as it is now and emits a fragment_update only for a real change.
 */
#include "models/cli_stream.hpp"

#include <system_error>

#include "runs/run_events.hpp"
#include "util/atomic_file.hpp"

namespace tessary::agent::runs {
namespace {

// How much of a tool's output a `tool_result` summary keeps: the transcript shows one line of it.
constexpr std::size_t kSummaryBytes = 400;

// The first `limit` bytes of `text`, not cutting a UTF-8 sequence.
std::string clip(std::string text, std::size_t limit = kSummaryBytes) {
  if (text.size() <= limit) return text;
  // Backs up while the byte at the cut is a UTF-8 continuation byte (10xxxxxx), so a character
  // that straddles the limit is dropped whole: with the limit 400 and byte 400 inside a three-byte
  // character, the cut moves to that character's first byte. Text that fits gets no ellipsis.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "…";
}

// A string comes back as is, an array of content parts gives its text parts joined by newlines
// with other kinds of parts skipped, and anything else gives an empty string.
std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) {
    std::string joined;
    for (const auto& part : value) {
      if (part.is_object() && part.value("type", "") == "text" && part.contains("text") &&
          part["text"].is_string()) {
        if (!joined.empty()) joined += "\n";
        joined += part["text"].get<std::string>();
      }
    }
    return joined;
  }
  return {};
}

// A non-object, a missing key or a value of another type all give an empty string, so callers need
// no checks of their own.
std::string string_member(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Like string_member, with 0 for anything that is not a number.
long long number_member(const Json& object, const char* key) {
  if (!object.is_object()) return 0;
  const auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<long long>() : 0;
}

// Trailing carriage returns and spaces are cut before the brace test. A line that does not start
// with "{" or does not parse to an object gives nothing, so a tool's plain text lines produce no
// events.
std::optional<Json> parse_object(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  if (text.empty() || text.front() != '{') return std::nullopt;
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// Claude Code's `--output-format stream-json --verbose`: one JSON object a line, `system` (its `init` names
// the model and tools), whole `assistant` messages (text, thinking, tool_use blocks), `user` messages with
// the tool results (and the tool's own account of what it did in `tool_use_result`), and a closing `result`.
class ClaudeStream final : public CliStreamMapper {
 public:
  explicit ClaudeStream(std::filesystem::path folder) : CliStreamMapper(std::move(folder)) {}

  std::vector<Json> line(std::string_view text) override {
    std::vector<Json> events;
    const auto object = parse_object(text);
    if (!object) return events;
    const Json& line = *object;
    const std::string type = string_member(line, "type");
    if (type == "system" && string_member(line, "subtype") == "init") {
      // Kept for the usage event result() sends at the end; it stays empty if no init line came.
      model_ = string_member(line, "model");
      std::vector<std::string> tools;
      if (line.contains("tools") && line["tools"].is_array()) {
        for (const auto& tool : line["tools"]) {
          if (tool.is_string()) tools.push_back(tool.get<std::string>());
        }
      }
      events.push_back(events::session("claude-code", model_, tools));
    } else if (type == "assistant") {
      assistant(line, events);
    } else if (type == "user") {
      user(line, events);
    } else if (type == "result") {
      result(line, events);
    }
    return events;
  }

 private:
  // An assistant message marked as an API error is skipped, so the failure is reported once, from
  // the `result` line.
  void assistant(const Json& line, std::vector<Json>& events) {
    // An API failure comes as a made-up assistant message, then again as the `result`, which reports it.
    if (line.value("is_api_error_message", false)) return;
    const Json message = line.value("message", Json::object());
    if (!message.is_object() || !message.contains("content") || !message["content"].is_array()) return;
    for (const auto& block : message["content"]) {
      const std::string kind = string_member(block, "type");
      if (kind == "text") {
        const std::string text = string_member(block, "text");
        if (!text.empty()) events.push_back(events::text(text));
      } else if (kind == "thinking") {
        const std::string thinking = string_member(block, "thinking");
        if (!thinking.empty()) events.push_back(events::thinking_delta(thinking));
      } else if (kind == "tool_use") {
        const std::string id = string_member(block, "id");
        const std::string name = string_member(block, "name");
        const Json input =
            block.contains("input") && block["input"].is_object() ? block["input"] : Json::object();
        // Remembered so the tool_result in a later `user` line, which names only the call id, can
        // name the tool.
        names_[id] = name;
        events.push_back(events::tool_call(id, name, input));
        // For tools that write a file, the file is read now, before the tool changes it, so
        // after_write has the earlier content to compare with.
        if (name == "Write" || name == "Edit" || name == "MultiEdit") {
          before_write(id, string_member(input, "file_path"));
        } else if (name == "NotebookEdit") {
          before_write(id, string_member(input, "notebook_path"));
        }
      }
    }
  }

  void user(const Json& line, std::vector<Json>& events) {
    const Json message = line.value("message", Json::object());
    if (!message.is_object() || !message.contains("content") || !message["content"].is_array()) return;
    // This record belongs to the whole line, so it is offered to every tool_result block in it.
    const Json tool_use_result = line.value("tool_use_result", Json());
    for (const auto& block : message["content"]) {
      if (string_member(block, "type") != "tool_result") continue;
      const std::string id = string_member(block, "tool_use_id");
      const bool is_error = block.value("is_error", false);
      const auto name = names_.find(id);
      events.push_back(events::tool_result(id, name != names_.end() ? name->second : std::string(), is_error,
                                           clip(text_of(block.value("content", Json())))));
      // The tool's own record of the file it changed says what the file held before, exactly.
      std::optional<std::optional<std::string>> known_before;
      // Three states: left empty, there is no record and before_write's snapshot stands; a null
      // originalFile means no earlier content; a string is that content. An originalFile of
      // another type counts as no record.
      if (tool_use_result.is_object() && tool_use_result.contains("originalFile")) {
        const Json& original = tool_use_result["originalFile"];
        if (original.is_null()) {
          known_before = std::optional<std::string>();
        } else if (original.is_string()) {
          known_before = std::optional<std::string>(original.get<std::string>());
        }
      }
      after_write(id, events, known_before);
    }
  }

  void result(const Json& line, std::vector<Json>& events) {
    // Set first, so an error result still marks the stream finished; run_cli_engine checks failed
    // before finished, so the error decides.
    finished_ = true;
    events::Usage usage;
    // A missing or non-numeric count is 0.
    const Json counts = line.value("usage", Json::object());
    usage.input = number_member(counts, "input_tokens");
    usage.output = number_member(counts, "output_tokens");
    usage.cache_read = number_member(counts, "cache_read_input_tokens");
    usage.cache_write = number_member(counts, "cache_creation_input_tokens");
    if (line.contains("total_cost_usd") && line["total_cost_usd"].is_number())
      usage.cost_usd = line["total_cost_usd"].get<double>();
    events.push_back(events::usage(usage, model_));
    // What the tool would have asked the user about: nobody can answer during a run, so it was refused.
    if (line.contains("permission_denials") && line["permission_denials"].is_array()) {
      for (const auto& denial : line["permission_denials"]) {
        const Json input = denial.value("tool_input", Json::object());
        std::string what = string_member(input, "command");
        if (what.empty()) what = string_member(input, "file_path");
        // The detail is the tool's name, then ": " and its command, or else its file path, clipped
        // like a tool summary.
        std::string detail = string_member(denial, "tool_name");
        if (!what.empty()) detail += ": " + what;
        events.push_back(events::guardrail("permission_denied", clip(detail),
                                           "refused: Claude Code asks before this, and a run cannot answer"));
      }
    }
    const std::string text = string_member(line, "result");
    // With no result text the message falls back to the subtype, and the tool's name then appears
    // twice in it. No completion event follows an error.
    if (line.value("is_error", false) || string_member(line, "subtype").starts_with("error")) {
      failed_ = true;
      std::string message = text;
      if (message.empty()) message = "Claude Code stopped (" + string_member(line, "subtype") + ").";
      events.push_back(events::error("Claude Code: " + message));
      return;
    }
    events.push_back(events::completion("success", text));
  }

  std::string model_;
  // Filled by assistant(), read by user(); entries are never removed.
  std::map<std::string, std::string> names_;  // tool call id → tool name
};

// The Codex CLI's `exec --json`: `thread.started`, then items as they start and complete (`agent_message`,
// `reasoning`, `command_execution`, `file_change` with the paths an apply_patch touches, `mcp_tool_call`,
// `web_search`), and `turn.completed` with the usage or `turn.failed` / `error`.
class CodexStream final : public CliStreamMapper {
 public:
  // The model comes from the run, since this stream does not name it.
  CodexStream(std::filesystem::path folder, std::string model)
      : CliStreamMapper(std::move(folder)), model_(std::move(model)) {}

  std::vector<Json> line(std::string_view text) override {
    std::vector<Json> events;
    const auto object = parse_object(text);
    if (!object) return events;
    const Json& line = *object;
    const std::string type = string_member(line, "type");
    if (type == "thread.started") {
      events.push_back(events::session("codex", model_, {}));
    } else if (type == "item.started") {
      started(line.value("item", Json::object()), events);
    } else if (type == "item.completed") {
      completed(line.value("item", Json::object()), events);
    } else if (type == "turn.completed") {
      finished_ = true;
      const Json counts = line.value("usage", Json::object());
      events::Usage usage;
      // input_tokens includes the cached tokens, so they are subtracted to leave the uncached
      // input: 1000 input with 600 cached and none written gives 400. A negative result from
      // counts that disagree becomes 0.
      usage.cache_read = number_member(counts, "cached_input_tokens");
      usage.cache_write = number_member(counts, "cache_write_input_tokens");
      usage.input = number_member(counts, "input_tokens") - usage.cache_read - usage.cache_write;
      if (usage.input < 0) usage.input = 0;
      usage.output = number_member(counts, "output_tokens");
      events.push_back(events::usage(usage, model_));
      // The completion carries the last agent message seen, which may be empty.
      events.push_back(events::completion("success", last_message_));
    } else if (type == "turn.failed" || type == "error") {
      finished_ = true;
      std::string message = type == "error" ? string_member(line, "message")
                                            : string_member(line.value("error", Json::object()), "message");
      // The provider's error body comes as it was sent: its own message is the readable part.
      if (const Json body = Json::parse(message, nullptr, false);
          body.is_object() && body.contains("error")) {
        // '{"error":{"message":"quota exceeded"}}' becomes "quota exceeded"; text that is not such
        // an object stays as it is.
        if (std::string inner = string_member(body["error"], "message"); !inner.empty()) message = inner;
      }
      if (message.empty()) message = "the turn failed";
      // A stream error comes as `error`, then again as `turn.failed`: one is enough.
      if (!failed_) events.push_back(events::error("Codex: " + message));
      failed_ = true;
    }
    return events;
  }

 private:
  // Commands, file changes and web searches get fixed names; another tool call uses its "tool"
  // field, or its item type when that field is empty.
  static std::string tool_name(const std::string& type, const Json& item) {
    if (type == "command_execution") return "shell";
    if (type == "file_change") return "apply_patch";
    if (type == "web_search") return "web_search";
    const std::string tool = string_member(item, "tool");
    return tool.empty() ? type : tool;
  }

  // A file change reports its first path as file_path and keeps the whole changes list; with no
  // changes the arguments are an empty object. A search's query goes under "pattern".
  static Json tool_args(const std::string& type, const Json& item) {
    if (type == "command_execution") return Json{{"command", string_member(item, "command")}};
    if (type == "file_change") {
      Json args = Json::object();
      if (item.contains("changes") && item["changes"].is_array() && !item["changes"].empty()) {
        args["file_path"] = string_member(item["changes"][0], "path");
        args["changes"] = item["changes"];
      }
      return args;
    }
    if (type == "web_search") return Json{{"pattern", string_member(item, "query")}};
    const Json arguments = item.value("arguments", Json::object());
    return arguments.is_object() ? arguments : Json::object();
  }

  static bool is_tool(const std::string& type) {
    return type == "command_execution" || type == "file_change" || type == "mcp_tool_call" ||
           type == "web_search";
  }

  void started(const Json& item, std::vector<Json>& events) {
    const std::string type = string_member(item, "type");
    const std::string id = string_member(item, "id");
    // completed() calls this for every tool, so announced_ keeps a call from being reported twice.
    if (!is_tool(type) || announced_.contains(id)) return;
    announced_[id] = true;
    events.push_back(events::tool_call(id, tool_name(type, item), tool_args(type, item)));
    // Each change gets its own snapshot keyed by call id and index: item "it_3" with two changes
    // gives "it_3#0" and "it_3#1", the keys completed() passes to after_write.
    if (type == "file_change" && item.contains("changes") && item["changes"].is_array()) {
      for (std::size_t i = 0; i < item["changes"].size(); ++i) {
        before_write(id + "#" + std::to_string(i), string_member(item["changes"][i], "path"));
      }
    }
  }

  void completed(const Json& item, std::vector<Json>& events) {
    const std::string type = string_member(item, "type");
    const std::string id = string_member(item, "id");
    if (type == "agent_message") {
      const std::string text = string_member(item, "text");
      if (!text.empty()) events.push_back(events::text(text));
      // Updated even with empty text, so the completion carries the most recent message, not the
      // last non-empty one.
      last_message_ = text;
      return;
    }
    if (type == "reasoning") {
      const std::string text = string_member(item, "text");
      if (!text.empty()) events.push_back(events::thinking_delta(text));
      return;
    }
    if (!is_tool(type)) return;
    // A tool may complete without having been announced (a quick one).
    started(item, events);
    const std::string status = string_member(item, "status");
    // "failed" or "declined" marks an error, and for a command so does a numeric exit code other
    // than 0.
    bool is_error = status == "failed" || status == "declined";
    std::string summary;
    if (type == "command_execution") {
      summary = string_member(item, "aggregated_output");
      if (item.contains("exit_code") && item["exit_code"].is_number() && item["exit_code"].get<int>() != 0)
        is_error = true;
    } else if (type == "file_change") {
      for (const auto& change : item.value("changes", Json::array())) {
        if (!summary.empty()) summary += ", ";
        summary += string_member(change, "kind") + " " + string_member(change, "path");
      }
    } else if (type == "mcp_tool_call") {
      summary = text_of(item.value("result", Json::object()).value("content", Json()));
      if (const Json error = item.value("error", Json()); error.is_object())
        summary = string_member(error, "message");
    }
    events.push_back(events::tool_result(id, tool_name(type, item), is_error, clip(summary)));
    if (type == "file_change") {
      // One after_write per index of the completed item's changes; an index with no snapshot, such
      // as a path outside the project, produces nothing there.
      for (std::size_t i = 0; i < item.value("changes", Json::array()).size(); ++i) {
        after_write(id + "#" + std::to_string(i), events);
      }
    }
  }

  std::string model_;
  std::string last_message_;
  // Only the keys are used, as the set of call ids already announced.
  std::map<std::string, bool> announced_;
};

}  // namespace

std::unique_ptr<CliStreamMapper> CliStreamMapper::for_engine(std::string_view engine_id,
                                                             const std::filesystem::path& project_folder,
                                                             const std::string& model) {
  // Any other id gives nullptr, which run_cli_engine reports as an engine it cannot run.
  if (engine_id == "claude-code") return std::make_unique<ClaudeStream>(project_folder);
  if (engine_id == "codex") return std::make_unique<CodexStream>(project_folder, model);
  return nullptr;
}

void CliStreamMapper::before_write(const std::string& call_id, const std::string& path) {
  if (path.empty()) return;
  namespace fs = std::filesystem;
  std::error_code error;
  // The folder and the target are both made canonical, so ".." parts and existing symbolic links
  // are resolved before comparing: with the folder /p, "src/a.c" gives "src/a.c", while "/etc/x"
  // gives "../etc/x" and is skipped. A failure to resolve either one skips the snapshot.
  const fs::path folder = fs::weakly_canonical(folder_, error);
  if (error) return;
  fs::path target = fs::path(path);
  if (target.is_relative()) target = folder / target;
  target = fs::weakly_canonical(target, error);
  if (error) return;
  // An empty result, one that starts with "..", or "." for the folder itself all mean the path is
  // not a file inside the project.
  const fs::path relative = target.lexically_relative(folder);
  // A file outside the project is the tool's business, not a change of the project.
  if (relative.empty() || *relative.begin() == ".." || relative == ".") return;
  // A second call with the same id replaces the earlier snapshot.
  writes_[call_id] = PendingWrite{relative.generic_string(), read_file(target)};
}

void CliStreamMapper::after_write(const std::string& call_id, std::vector<Json>& events,
                                  const std::optional<std::optional<std::string>>& known_before) {
  const auto found = writes_.find(call_id);
  if (found == writes_.end()) return;
  // Taken out of writes_ so each snapshot is used at most once.
  PendingWrite write = std::move(found->second);
  writes_.erase(found);
  // The tool's own record of the earlier content, when given, replaces the snapshot.
  if (known_before) write.content = *known_before;
  const auto now = read_file(folder_ / write.relative);
  if (!now || now == write.content) return;  // failed, or wrote what was there
  events.push_back(events::fragment_update(write.relative, *now, write.content));
}

}  // namespace tessary::agent::runs
