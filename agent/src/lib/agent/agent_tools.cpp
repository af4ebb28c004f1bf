/*
 * Carries out the tools a model can call on one project: reading, writing and editing files,
 * listing and searching them, and running shell commands, plus optional hosted code search,
 * merging of elided writes, output compaction and world generation. AgentTools::run takes a call
 * with its parsed arguments, dispatches by name and turns any thrown error into an error Outcome,
 * so the model always gets text back. Paths go through project_relative and canonical and then the
 * guard_ rooted at the project folder. Every file write passes through write_checked, which may
 * ask the user, then writes, records the path in written_ and emits a fragment update. use_fast,
 * use_worlds and use_judge set the optional helpers that run, write_file, run_command and
 * definitions depend on, so they have to be called before run for those tools to work.
 */
#include "agent/agent_tools.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <regex>

#include "agent/command_policy.hpp"
#include "files/project_layout.hpp"
#include "files/project_tree.hpp"
#include "http/api.hpp"
#include "process/command_runner.hpp"
#include "runs/run_events.hpp"
#include "runs/text_diff.hpp"
#include "util/fd_io.hpp"
#include "util/json_depth.hpp"

namespace tessary::agent::runs {

namespace {

namespace fs = std::filesystem;

// read_file cuts longer files at 262144 bytes and says how many remain: a 300000-byte file shows
// 262144 bytes and reports 37856 more.
constexpr std::size_t kReadLimit = 256 * 1024;     // bytes of a file shown to the model
constexpr std::size_t kListLimit = 400;            // entries of list_files
constexpr std::size_t kMatchLimit = 100;           // matches of search_files
// Compared with the size the guard reports when it opens a file, before anything is read: 1048576
// bytes.
constexpr std::size_t kSearchFileLimit = 1 << 20;  // larger files are not searched
// Only the first 2000 bytes of a line are searched, so a match further along that line is not
// found; the printed line is cut again to 200 characters.
constexpr std::size_t kSearchLineLimit = 2000;     // longer lines are searched in their first part only
// Passed to run_shell as limits.time and used again by ending_text to phrase how the command
// ended.
constexpr std::chrono::minutes kCommandTime{10};

// Folders that list_files and search_files leave out: installed packages and the version store.
bool skipped_folder(const std::string& name) {
  // Compared with the bare folder name, so a node_modules at any depth is skipped; walk applies it
  // to folders only.
  return name == "node_modules" || name == ".git";
}

// Parameter schemas for the tools, used by position: 0 read_file, 1 write_file, 2 edit_file, 3
// list_files, 4 search_files, 5 run_command, 6 search_code, 7 generate_world.
const char* kParameters[] = {
    R"({"type":"object","properties":{"file_path":{"type":"string","description":"Path relative to the project folder"}},"required":["file_path"]})",
    R"({"type":"object","properties":{"file_path":{"type":"string","description":"Path relative to the project folder"},"content":{"type":"string","description":"The whole new content of the file"}},"required":["file_path","content"]})",
    R"({"type":"object","properties":{"file_path":{"type":"string","description":"Path relative to the project folder"},"old_string":{"type":"string","description":"Text that occurs exactly once in the file, whitespace included"},"new_string":{"type":"string","description":"The text that replaces it"}},"required":["file_path","old_string","new_string"]})",
    R"({"type":"object","properties":{"path":{"type":"string","description":"Folder relative to the project folder; the whole project when left out"}}})",
    R"({"type":"object","properties":{"pattern":{"type":"string","description":"A regular expression (ECMAScript syntax); searched as plain text when it is not a valid one"},"path":{"type":"string","description":"Folder or file relative to the project folder; the whole project when left out"}},"required":["pattern"]})",
    R"({"type":"object","properties":{"command":{"type":"string","description":"A bash command, run in the project folder"}},"required":["command"]})",
    R"({"type":"object","properties":{"query":{"type":"string","description":"What the code does, in words, e.g. where the camera is reset"}},"required":["query"]})",
    R"({"type":"object","properties":{"prompt":{"type":"string","description":"The place to make, in words: the kind of room, its mood, its furniture and things, e.g. a cosy cafe with a long wooden bar, shelves and mugs"},"name":{"type":"string","description":"A short name for the world's folder; made from the prompt when left out"}},"required":["prompt"]})",
};

// What search_code sends to the hosted service: the project's text files, within these bounds.
constexpr std::size_t kCodeSearchFiles = 2000;
// A file is left out when its listed size or the size actually read is over 512 KiB.
constexpr std::size_t kCodeSearchFileBytes = 512 * 1024;
// Collection stops as soon as the next file would push the total past 8 MiB; later, smaller files
// are not tried.
constexpr std::size_t kCodeSearchBytes = 8 * 1024 * 1024;

// A last line without a newline still counts: "a\nb" gives 1 + 1 = 2, "a\n" gives 1, and "" gives
// 0.
std::size_t line_count(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) +
         (text.empty() || text.back() == '\n' ? 0 : 1);
}

// The message serves as both summary and content, marked as an error for the model.
AgentTools::Outcome failure(std::string message) {
  AgentTools::Outcome outcome;
  outcome.is_error = true;
  outcome.summary = message;
  outcome.content = std::move(message);
  return outcome;
}

// is_error keeps its default here, so the outcome reads as a success.
AgentTools::Outcome success(std::string content, std::string summary) {
  AgentTools::Outcome outcome;
  outcome.content = std::move(content);
  outcome.summary = std::move(summary);
  return outcome;
}

// A key that is missing and a key that holds something other than a string both give nullopt.
std::optional<std::string> text_arg(const Json& args, const char* key) {
  const auto found = args.find(key);
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Throws Error of kind invalid; run catches it and hands its message to the model unchanged.
std::string required_text(const Json& args, const char* tool, const char* key) {
  auto value = text_arg(args, key);
  if (!value) throw Error(ErrorKind::invalid, std::string(tool) + " needs " + key + " (a text).");
  return *value;
}

// The path as the guard wants it: relative, without "./"; an absolute path inside the project is made
// relative. Anything else goes to the guard as it is, which refuses it with its reason.
std::string project_relative(std::string path, const fs::path& root, const fs::path& folder) {
  while (path.starts_with("./")) path.erase(0, 2);
  while (path.size() > 1 && path.ends_with("/")) path.pop_back();
  // Tries the guard's root first, then the project folder: with root "/p", "/p/src/a.js" becomes
  // "src/a.js". An empty base is skipped.
  for (const fs::path& base : {root, folder}) {
    const std::string prefix = base.string() + "/";
    if (!base.empty() && path.starts_with(prefix)) return path.substr(prefix.size());
  }
  // Paths outside both bases, and relative paths, are returned after only the "./" and trailing
  // "/" trimming.
  return path;
}

bool whole_project(const std::string& path) {
  // project_relative has already turned "./" into "", so empty and "." are the usual cases here.
  return path.empty() || path == "." || path == "./";
}

// The same path, as the checks spell it ("src/App.jsx").
std::string canonical(const std::string& path) {
  // The segments from check_project_path are joined with "/", so the approval check, written_ and
  // the guard all see the same spelling of a path.
  std::string joined;
  for (const auto& segment : check_project_path(path)) {
    if (!joined.empty()) joined += '/';
    joined += segment;
  }
  return joined;
}

// A file counts as binary when a NUL byte appears in its first 8192 bytes; a NUL further on is not
// noticed.
bool looks_binary(std::string_view content) {
  return content.substr(0, 8192).find('\0') != std::string_view::npos;
}

// Why a write to this file needs the user's say, or nothing.
std::optional<std::string> write_needs_approval(const std::string& path) {
  // Exact match on the canonical path, so only the project root's package files need approval, not
  // those in subfolders.
  if (path == "package.json" || path == "package-lock.json") {
    return "It changes the project's packages or scripts: npm runs what they bring.";
  }
  if (path.starts_with("tessary/")) return "It changes Tessary's preview tools in this project.";
  // The separator is added so that only paths inside the data folder match, not other names that
  // merely start the same way.
  if (path.starts_with(std::string(kProjectDataDir) + "/"))
    return "It changes what Tessary keeps for this project (memory, skills).";
  return std::nullopt;
}

// The files and folders under `start` (a real folder inside the project), relative to the project root,
// folders ending in "/", with the skipped folders named but not entered. Stops after `limit` entries.
std::vector<std::string> walk(const fs::path& root, const fs::path& start, std::size_t limit, bool& more) {
  // Entries are sorted only after collection, so when the limit is reached the kept ones are the
  // first met by the iterator, not the first in sorted order.
  std::vector<std::string> entries;
  std::error_code error;
  // Folders that cannot be read are skipped; any other iteration error ends the loop and returns
  // what was gathered so far.
  fs::recursive_directory_iterator it(start, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // The check comes before the next entry is added, so more is set only when at least one entry
    // is left out.
    if (entries.size() >= limit) {
      more = true;
      break;
    }
    const fs::path relative = it->path().lexically_relative(root);
    // A link to a folder counts as a file here: it is listed without "/" and is never passed to
    // skipped_folder.
    const bool folder = it->is_directory(error) && !it->is_symlink(error);
    if (folder && skipped_folder(it->path().filename().string())) {
      entries.push_back(relative.generic_string() + "/ (not listed)");
      // The skipped folder is named once with its marker, but its contents are never visited.
      it.disable_recursion_pending();
      continue;
    }
    // Temporary files the writer leaves while it writes are not shown.
    if (!folder && it->path().filename().string().starts_with(kWriteTemporaryPrefix)) continue;
    entries.push_back(relative.generic_string() + (folder ? "/" : ""));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace

// guard_ is rooted at the project folder; its root() is the base used for relativising paths and
// walking.
AgentTools::AgentTools(const RunProject& project, RunChannel& channel)
    : project_(project), channel_(channel), guard_(project.folder) {}

// Both lists are built once as statics. fast adds search_code right after search_files and extends
// write_file's description with the elision rules, and worlds appends generate_world at the end.
std::vector<llm::ToolDefinition> AgentTools::definitions(bool fast, bool worlds) {
  static const std::vector<llm::ToolDefinition> tools = {
      {"read_file", "Read a text file of the project.", kParameters[0]},
      {"write_file",
       "Create a file of the project, or replace its whole content. Folders are made as needed.",
       kParameters[1]},
      {"edit_file",
       "Replace one piece of a file: old_string must occur exactly once in it (copy it with its whitespace "
       "from read_file); it is replaced by new_string.",
       kParameters[2]},
      {"list_files",
       "List the files and folders of the project, or of one folder in it (node_modules and .git "
       "are not entered).",
       kParameters[3]},
      {"search_files",
       "Search the project's text files line by line for a regular expression (node_modules and .git are "
       "left out). Answers path:line: text for at most 100 matches.",
       kParameters[4]},
      {"run_command",
       "Run a bash command in the project folder (output cut to 16 KB, stopped after 10 minutes). Commands "
       "that do more than look at the project wait for the user's approval.",
       kParameters[5]},
  };
  // Each tool is copied so that changing write_file's description leaves the plain list untouched.
  static const std::vector<llm::ToolDefinition> fast_tools = [] {
    std::vector<llm::ToolDefinition> more;
    for (llm::ToolDefinition tool : tools) {
      if (tool.name == "write_file") {
        tool.description +=
            " For an existing file of " + std::to_string(kElidedEditLines) +
            " lines or more you may send only the changed parts: put a comment line such as "
            "\"// ... existing code ...\" (in the file's comment style) where unchanged lines are left out, "
            "and start and end each changed part with a few unchanged lines so that it can be placed.";
      }
      more.push_back(tool);
      if (tool.name == "search_files") {
        more.push_back({"search_code",
                        "Find the code that does something, described in words: answers the best matching "
                        "pieces of the project's files with their path and first line.",
                        kParameters[6]});
      }
    }
    return more;
  }();
  // A copy, so appending generate_world never alters the shared statics.
  std::vector<llm::ToolDefinition> offered = fast ? fast_tools : tools;
  if (worlds) {
    offered.push_back(
        {"generate_world",
         "Make a walkable Gaussian-splat world (a photoreal 3D place) from a description with Tessary's "
         "hosted "
         "service, and add it to the project as public/worlds/{name}: the splat file, world.json (its size "
         "in "
         "metres, floor height, spawn point) and collider.glb (its walls, floor and furniture as one mesh). "
         "Takes a minute or more. Answers the world's name, its files and its world.json.",
         kParameters[7]});
  }
  return offered;
}

// run uses this for the list of valid names when a call asks for an unknown tool.
std::vector<std::string> AgentTools::names(bool fast, bool worlds) {
  std::vector<std::string> names;
  for (const auto& tool : definitions(fast, worlds)) names.push_back(tool.name);
  return names;
}

// An empty arguments string is read as "{}", so a tool without required fields still gets an
// object.
Json AgentTools::arguments_of(const llm::ToolCall& call) {
  return parse_json(call.arguments.empty() ? "{}" : call.arguments);
}

// The cancel check comes first, so nothing runs once the run is cancelled. Error messages go
// through as they are, while other exceptions get the tool name in front.
AgentTools::Outcome AgentTools::run(const llm::ToolCall& call, const Json& args) {
  if (channel_.cancel_token().cancelled()) return failure("cancelled");
  if (!args.is_object()) {
    return failure("The arguments of " + call.name + " are not a JSON object; send them again as one.");
  }
  try {
    if (call.name == "read_file") return read_file(args);
    if (call.name == "write_file") return write_file(call, args);
    if (call.name == "edit_file") return edit_file(call, args);
    if (call.name == "list_files") return list_files(args);
    if (call.name == "search_files") return search_files(args);
    if (call.name == "run_command") return run_command(call, args);
    // Without fast_, a search_code call falls through to the unknown-tool answer, which then does
    // not list search_code either.
    if (call.name == "search_code" && fast_) return search_code(args);
    if (call.name == "generate_world") {
      if (worlds_) return generate_world(args);
      return failure(
          "Making worlds needs the person's Tessary account, and they are not signed in. Ask them to sign in "
          "(Settings, Tessary account) and then to ask again; until then, do without a generated world.");
    }
    // Builds a comma-separated list such as "read_file, write_file, edit_file".
    std::string tools;
    for (const std::string& name : names(fast_.has_value(), worlds_.has_value()))
      tools += (tools.empty() ? "" : ", ") + name;
    return failure("There is no tool called " + call.name + ". The tools are " + tools + ".");
  } catch (const Error& error) {
    return failure(error.what());
  } catch (const std::exception& error) {
    return failure(call.name + " failed: " + error.what());
  }
}

// The path is made relative and canonical first; a file that is missing, binary or large each gets
// its own answer.
AgentTools::Outcome AgentTools::read_file(const Json& args) {
  const std::string path = canonical(
      project_relative(required_text(args, "read_file", "file_path"), guard_.root(), project_.folder));
  const auto content = guard_.read_file_if_present(path);
  if (!content) return failure(path + " does not exist.");
  if (looks_binary(*content)) {
    return success(
        path + " is a binary file of " + std::to_string(content->size()) + " bytes; it is not shown.",
        "binary file");
  }
  // The summary then reads "first 256 KB".
  if (content->size() > kReadLimit) {
    return success(content->substr(0, kReadLimit) + "\n… (the file goes on: " +
                       std::to_string(content->size() - kReadLimit) + " more bytes not shown)",
                   "first " + std::to_string(kReadLimit / 1024) + " KB");
  }
  return success(*content, std::to_string(content->size()) + " bytes");
}

// Merging happens only when fast_ is set, the content has elision markers, and the file already
// exists, is text and has at least kElidedEditLines lines; otherwise the content is written
// exactly as sent, markers included.
AgentTools::Outcome AgentTools::write_file(const llm::ToolCall& call, const Json& args) {
  const std::string path = canonical(
      project_relative(required_text(args, "write_file", "file_path"), guard_.root(), project_.folder));
  const std::string content = required_text(args, "write_file", "content");
  if (fast_ && has_elision_markers(content)) {
    const auto before = guard_.read_file_if_present(path);
    if (before && !looks_binary(*before) && line_count(*before) >= kElidedEditLines) {
      std::string why;
      const auto merged = merge_elided(path, *before, content, why);
      if (!merged) return failure(why);
      return write_checked(call, path, *merged, "edited");
    }
  }
  return write_checked(call, path, content, "wrote");
}

// Needs fast_ to be set, since it is dereferenced without a check. On failure it returns nullopt
// and puts the reason for the model in why.
std::optional<std::string> AgentTools::merge_elided(const std::string& path, const std::string& before,
                                                    const std::string& content, std::string& why) {
  // The cancel check follows the call, because a cancel during the request makes its answer
  // meaningless.
  const FastAnswer answer = fast_->apply(path, before, content);
  if (channel_.cancel_token().cancelled()) {
    why = "cancelled";
    return std::nullopt;
  }
  // Reports the step with its time rounded to whole milliseconds; a note is attached only when the
  // merge failed.
  channel_.emit(events::fast("edit", answer.ok, std::round(answer.ms),
                             answer.ok ? std::nullopt : std::optional<std::string>(answer.note)));
  if (answer.ok) return answer.text;
  // Written as sent, the file would lose the parts left out: nothing is written.
  why = "The parts of " + path + " left out of this write could not be filled in (" + answer.note +
        "). Nothing was written: send the whole file with write_file, or change it with edit_file.";
  return std::nullopt;
}

// A query made only of whitespace is refused before any file is read or anything is sent.
AgentTools::Outcome AgentTools::search_code(const Json& args) {
  const std::string query = required_text(args, "search_code", "query");
  if (query.find_first_not_of(" \t\r\n") == std::string::npos) {
    return failure("search_code needs a question: say in words what the code does.");
  }
  std::vector<FastFile> files;
  std::size_t total = 0;
  // At most 2000 files are listed; each is opened through the guard, so files it refuses are
  // skipped.
  for (const ProjectFile& file : list_project_files(guard_.root(), kCodeSearchFiles)) {
    if (file.bytes > kCodeSearchFileBytes) continue;
    // break rather than continue: with 7.9 MiB already gathered, a 200 KiB file ends collection
    // even if smaller files follow.
    if (total + file.bytes > kCodeSearchBytes) break;
    std::string content;
    try {
      OpenedFile opened = guard_.open_file(file.path);
      content = read_all(opened.fd.get(), "cannot read " + file.path);
    } catch (const std::exception&) {
      continue;  // a link that leads outside, a file that went away
    }
    // The size is checked again on the content actually read, since the file may have grown after
    // it was listed.
    if (looks_binary(content) || content.size() > kCodeSearchFileBytes) continue;
    // The total counts the bytes actually read, not the size in the listing.
    total += content.size();
    files.push_back({file.path, std::move(content)});
  }
  const FastAnswer answer = fast_->search(query, files);
  if (channel_.cancel_token().cancelled()) return failure("cancelled");
  channel_.emit(events::fast("search", answer.ok, std::round(answer.ms),
                             answer.ok ? std::nullopt : std::optional<std::string>(answer.note)));
  if (!answer.ok) {
    return failure("Code search is not available right now (" + answer.note +
                   "). Use search_files to look for the words the code would use.");
  }
  // The summary counts the files sent, which may be fewer than the project holds.
  return success(answer.text, "searched " + std::to_string(files.size()) + " files");
}

// Output below kCompactFromBytes, or any output when fast_ is unset, comes back unchanged. After a
// failure or a cancel the original output is kept too.
std::string AgentTools::shortened(std::string output) {
  if (!fast_ || output.size() < kCompactFromBytes) return output;
  const FastAnswer answer = fast_->compact(output);
  if (channel_.cancel_token().cancelled()) return output;
  channel_.emit(events::fast("compact", answer.ok, std::round(answer.ms),
                             answer.ok ? std::nullopt : std::optional<std::string>(answer.note)));
  return answer.ok ? answer.text : output;
}

// The replacement has to be unique: an old_string that is empty, missing or repeated produces an
// error and nothing is written.
AgentTools::Outcome AgentTools::edit_file(const llm::ToolCall& call, const Json& args) {
  const std::string path = canonical(
      project_relative(required_text(args, "edit_file", "file_path"), guard_.root(), project_.folder));
  const std::string old_string = required_text(args, "edit_file", "old_string");
  const std::string new_string = required_text(args, "edit_file", "new_string");
  if (old_string.empty()) return failure("old_string is empty; to write a whole file use write_file.");
  const auto content = guard_.read_file_if_present(path);
  if (!content) return failure(path + " does not exist; use write_file to create it.");

  const auto first = content->find(old_string);
  if (first == std::string::npos) {
    return failure("old_string was not found in " + path +
                   ". Read the file again and copy the text exactly, with its whitespace and line breaks.");
  }
  std::size_t count = 1;
  // The next search starts one byte after the last hit, so overlapping copies count: "aa" in "aaa"
  // counts as 2.
  for (auto at = content->find(old_string, first + 1); at != std::string::npos;
       at = content->find(old_string, at + 1)) {
    ++count;
  }
  if (count > 1) {
    return failure("old_string occurs " + std::to_string(count) + " times in " + path +
                   "; include more of the surrounding lines so that it occurs exactly once.");
  }
  // Only the single occurrence found at first is replaced, and the result goes through the same
  // checks as write_file.
  std::string updated = *content;
  updated.replace(first, old_string.size(), new_string);
  return write_checked(call, path, updated, "edited");
}

// A write of identical content returns early, with no approval, no write and no event.
AgentTools::Outcome AgentTools::write_checked(const llm::ToolCall& call, const std::string& path,
                                              const std::string& content, const std::string& verb) {
  const auto before = guard_.read_file_if_present(path);
  if (before && *before == content) return success(path + " already holds this content.", "unchanged");

  // For a new file the diff is taken against "", so the whole content shows as added.
  if (const auto reason = write_needs_approval(path)) {
    std::string preview = call.name + " " + path + "\n⚠ " + *reason;
    const std::string diff = unified_diff(before.value_or(""), content);
    if (!diff.empty()) preview += "\n" + diff;
    // On refusal the reason is "cancelled" if the run was cancelled while waiting, and a denial
    // message otherwise.
    if (!approve(call, "medium", preview, call.name + " " + path)) {
      if (channel_.cancel_token().cancelled()) return failure("cancelled");
      return failure("The user did not allow this change of " + path + "; it was not written.");
    }
  }

  guard_.write_file(path, content);
  // run_command reads written_ to see whether this run changed package.json or package-lock.json.
  written_.insert(path);
  ++write_count_;
  // before is sent along with the new content, so listeners can tell an edit from a new file.
  channel_.emit(events::fragment_update(path, content, before));
  const std::string size = std::to_string(content.size()) + " bytes";
  // Only the verb "wrote" gives a size in the answer; any other verb gives "Edited", while the
  // summary keeps the verb as it was passed in.
  return success(verb == "wrote" ? "Wrote " + path + " (" + size + ")." : "Edited " + path + ".",
                 verb + " " + path);
}

// Without a path, or with "." or "", the whole project is listed; otherwise the path must name an
// existing folder.
AgentTools::Outcome AgentTools::list_files(const Json& args) {
  std::string path = project_relative(text_arg(args, "path").value_or(""), guard_.root(), project_.folder);
  fs::path start = guard_.root();
  if (!whole_project(path)) {
    path = canonical(path);
    start = guard_.existing(path);
    if (!fs::is_directory(start)) return failure(path + " is a file, not a folder.");
  }
  bool more = false;
  // Entries stay relative to the project root even when a subfolder is listed.
  const auto entries = walk(guard_.root(), start, kListLimit, more);
  std::string out;
  for (const auto& entry : entries) out += entry + "\n";
  if (more) out += "… (more entries not listed; list a folder to see them)\n";
  // An empty listing replaces the text, and the summary then reads "0 entries".
  if (entries.empty()) out = "The folder is empty.\n";
  // "+" marks a listing cut at the limit, as in "400+ entries".
  return success(out, std::to_string(entries.size()) + (more ? "+" : "") + " entries");
}

// An invalid regular expression is not an error: the pattern is searched as plain text, and the
// answer's header says which way it was read.
AgentTools::Outcome AgentTools::search_files(const Json& args) {
  const std::string pattern = required_text(args, "search_files", "pattern");
  if (pattern.empty()) return failure("search_files needs a pattern that is not empty.");
  std::optional<std::regex> expression;
  std::string how;
  try {
    expression.emplace(pattern, std::regex::ECMAScript);
    how = "Lines matching the regular expression /" + pattern + "/";
  } catch (const std::regex_error&) {
    how =
        "Lines holding the text \"" + pattern + "\" (not a valid regular expression, searched as plain text)";
  }

  std::string path = project_relative(text_arg(args, "path").value_or(""), guard_.root(), project_.folder);
  std::vector<std::string> files;
  bool more = false;
  if (whole_project(path)) {
    // The walk is capped at 20000 entries; folders and the "(not listed)" markers it returns are
    // filtered out below.
    files = walk(guard_.root(), guard_.root(), 20000, more);
  } else {
    path = canonical(path);
    const fs::path start = guard_.existing(path);
    if (fs::is_directory(start)) {
      files = walk(guard_.root(), start, 20000, more);
    } else {
      // A path naming a file searches just that file.
      files = {path};
    }
  }

  std::string out;
  std::size_t matches = 0;
  for (const auto& file : files) {
    if (file.ends_with("/") || file.ends_with("(not listed)")) continue;
    // Checked before each file, so the search stops once the limit is reached.
    if (matches >= kMatchLimit) break;
    std::optional<std::string> content;
    try {
      OpenedFile opened = guard_.open_file(file);
      // Files that are too large, unreadable or outside the project are skipped without a word in
      // the answer.
      if (static_cast<std::size_t>(opened.size) > kSearchFileLimit) continue;
      content = read_all(opened.fd.get(), "cannot read " + file);
    } catch (const std::exception&) {
      continue;  // a link that leads outside, a file that went away
    }
    if (looks_binary(*content)) continue;
    std::size_t line_number = 0;
    std::size_t start = 0;
    while (start <= content->size() && matches < kMatchLimit) {
      auto end = content->find('\n', start);
      if (end == std::string::npos) end = content->size();
      ++line_number;
      const std::string_view line =
          std::string_view(*content).substr(start, std::min(end - start, kSearchLineLimit));
      bool hit = false;
      if (expression) {
        try {
          // regex_search can throw on a line that is too complex for the engine; that line then
          // just counts as no match.
          hit = std::regex_search(line.begin(), line.end(), *expression);
        } catch (const std::regex_error&) {
          hit = false;  // too complex for this line
        }
      } else {
        hit = line.find(pattern) != std::string_view::npos;
      }
      if (hit) {
        ++matches;
        out += file + ":" + std::to_string(line_number) + ": " + std::string(line.substr(0, 200)) + "\n";
      }
      // Stops after the last line, which has no newline after it.
      if (end == content->size()) break;
      start = end + 1;
    }
  }
  // full is true once the limit is reached, and a "+" in the summary then marks a search that may
  // have more matches.
  const bool full = matches >= kMatchLimit;
  std::string head = how + ":\n";
  if (matches == 0) return success(head + "no matches.", "no matches");
  if (full) out += "… (stopped at " + std::to_string(kMatchLimit) + " matches; narrow the search)\n";
  return success(head + out, std::to_string(matches) + (full ? "+" : "") + " matches");
}

// A rule verdict comes first, then the sandbox check, then the optional judge, and at last the
// user if still needed; only then does the command run.
AgentTools::Outcome AgentTools::run_command(const llm::ToolCall& call, const Json& args) {
  const std::string command = required_text(args, "run_command", "command");
  if (command.find_first_not_of(" \t\r\n") == std::string::npos) return failure("The command is empty.");
  // A package file written earlier in this run changes how judge_command rates commands, because
  // npm runs their scripts.
  const bool scripts_changed = written_.contains("package.json") || written_.contains("package-lock.json");
  CommandVerdict verdict = judge_command(command, scripts_changed, guard_.root());
  // Found out (and said) before the first command, also one that asks anyway: it will run unconfined.
  const bool confined = commands_confined();
  if (!verdict.needs_approval && !confined) {
    verdict.needs_approval = true;
    verdict.risk = "medium";
    verdict.reason =
        "Tessary cannot keep commands inside the project on this computer, so each one asks first.";
  }
  // The judge may spare the user a question the rules would ask, never one they keep for the user (see
  // CommandVerdict), nor any command where nothing keeps it inside the project.
  std::optional<Json> estimate;
  // The judge is asked only when approval is still needed and a judge is set and active.
  if (verdict.needs_approval && judge_ != nullptr && judge_->active()) {
    // With user_only, judge_approves is given the rule that it may not grant; what it returns is
    // taken as the decision.
    const CommandRule rule = verdict.user_only || !confined ? CommandRule::user_only : CommandRule::ask;
    const Judgement judgement =
        judge_->ask(SystemOneQuestion::command_harmless, command, request_, &channel_.cancel_token());
    if (channel_.cancel_token().cancelled()) return failure("cancelled");
    const bool approved = judge_approves(judge_->mode(), rule, judgement);
    Json decision = events::decision_made(decision_of(
        judgement, "approval_risk", command_summary(judge_->mode(), rule, judgement), approved, call.id));
    // An approval is emitted at once; a refusal is kept as an estimate, which approve emits after
    // the approval request.
    if (approved) {
      verdict.needs_approval = false;
      channel_.emit(std::move(decision));
    } else {
      estimate = std::move(decision);
    }
  }
  if (verdict.needs_approval) {
    // The project's name is shown, or its id when the name is empty.
    const std::string preview = "$ " + command + "\n⚠ " + verdict.reason + "\nRuns in the folder of " +
                                (project_.name.empty() ? project_.id : project_.name) + ".";
    if (!approve(call, verdict.risk, preview, "run_command " + command, estimate)) {
      if (channel_.cancel_token().cancelled()) return failure("cancelled");
      return failure("The user did not allow this command; it was not run. Do without it, or ask the user.");
    }
  }
  CommandLimits limits;
  limits.time = kCommandTime;
  // What the user did not see (also what the judge approved) runs without the power to change the project's
  // history (git hooks, config).
  const ProjectAccess access =
      verdict.needs_approval ? ProjectAccess::whole_project : ProjectAccess::all_but_history;
  const CommandResult result = run_shell(command, project_.folder, access, limits, channel_.cancel_token());
  if (result.cancelled) return failure("cancelled");
  const std::string ending = result.ending_text(limits.time);
  Outcome outcome;
  // A failed command is marked as an error but its output is still returned, with the ending in
  // brackets after it.
  outcome.is_error = !result.succeeded();
  outcome.content = shortened(result.output);
  if (!outcome.content.empty() && outcome.content.back() != '\n') outcome.content += '\n';
  outcome.content += "[" + ending + "]";
  outcome.summary = ending;
  return outcome;
}

// The status is found once and kept in sandbox_, so the guardrail event is emitted only on the
// first call.
bool AgentTools::commands_confined() {
  if (!sandbox_) {
    sandbox_ = sandbox_status(command_environment());
    if (!sandbox_->available) {
      channel_.emit(events::guardrail(
          "sandbox",
          "Commands cannot be kept inside the project on this computer: " + sandbox_->problem + ".",
          "every command asks first, and the build is not checked on its own"));
    }
  }
  return sandbox_->available;
}

// Sets the hosted helper that search_code, elided writes and output compaction depend on, tied to
// the channel's cancel token.
void AgentTools::use_fast(const FastChoice& fast, const std::string& hosted_url) {
  fast_.emplace(hosted_url, fast.access_token, &channel_.cancel_token());
}

// After this, run lets generate_world through instead of answering that the user must sign in.
void AgentTools::use_worlds(const WorldsChoice& worlds, const std::string& hosted_url, WorldLimits limits) {
  worlds_.emplace(hosted_url, worlds.access_token, &channel_.cancel_token(), limits);
}

// worlds_ is dereferenced here; run only calls this once it is set.
AgentTools::Outcome AgentTools::generate_world(const Json& args) {
  const std::string prompt = required_text(args, "generate_world", "prompt");
  const GeneratedWorld world = worlds_->generate(guard_, prompt, text_arg(args, "name"));
  if (channel_.cancel_token().cancelled()) return failure("cancelled");
  // The splat and the mesh are binary: the run names the world through its description, which is also
  // what tells the project's files and worlds that it is there.
  for (const WorldFile& file : world.files) written_.insert(world.folder + "/" + file.name);
  ++write_count_;
  // The world is reported through its world.json description, with no earlier content.
  channel_.emit(events::fragment_update(world.folder + "/world.json", world.description, std::nullopt));
  std::string files;
  for (const WorldFile& file : world.files) {
    files += "- " + world.folder + "/" + file.name + " (" + std::to_string(file.bytes) + " bytes)\n";
  }
  return success("Made the world \"" + world.name + "\" in " + world.folder + ". Its files:\n" + files +
                     "Its world.json:\n" + world.description +
                     "To use it, load the splat file that world.json names from /worlds/" + world.name +
                     "/ (public/ is served at the root) and place the player at its spawn point.",
                 "made the world " + world.name);
}

// A null judge turns off the judge step in run_command, which checks judge_ before asking it.
void AgentTools::use_judge(const SystemOneJudge* judge, std::string request) {
  judge_ = judge;
  request_ = std::move(request);
}

// Emits the request, then any estimate, then waits for the user. A cancel makes the answer false
// even after an approval, and the permission_denied guardrail is emitted only for a refusal that
// is not a cancel.
bool AgentTools::approve(const llm::ToolCall& call, const std::string& risk, const std::string& preview,
                         const std::string& what, const std::optional<Json>& estimate) {
  channel_.emit(events::approval_required(call.id, call.name, risk, preview));
  if (estimate) channel_.emit(*estimate);
  const bool approved = channel_.wait_for_approval(call.id) && !channel_.cancel_token().cancelled();
  channel_.emit(events::approval_resolved(call.id, approved));
  if (!approved && !channel_.cancel_token().cancelled()) {
    channel_.emit(events::guardrail("permission_denied", what, "not run"));
  }
  return approved;
}

}  // namespace tessary::agent::runs
