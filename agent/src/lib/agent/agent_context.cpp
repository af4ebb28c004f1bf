/*
 * Builds what the built-in agent hands the model before its first step: a system prompt, a first
 * user message, and a list of pieces that describe each part for the transcript. The system prompt
 * is the fixed text, then the template's README.md when the project has a template id, then the
 * enabled skills. The fingerprint covers only that stable part, because memory is appended after
 * it is taken, so changing memory never changes the hash. Memory from the project store and, when
 * a state folder is set, the user store is then chosen and appended. A failure in the README, the
 * skills or a memory store is caught, so that source is simply left out.
 */
#include "agent/agent_context.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "files/path_guard.hpp"
#include "memory/memory.hpp"
#include "projects/project_skills.hpp"

#ifndef TESSARY_VERSION
#error "TESSARY_VERSION must be defined by the build"
#endif

namespace tessary::agent::runs {

namespace {

// Reading one byte more than this at the README step lets trimmed_to tell a README of exactly 16
// KiB from a longer one.
constexpr std::size_t kInstructionsLimit = 16 * 1024;
constexpr std::size_t kMemoryItemsPerScope = 8;

constexpr std::string_view kSystemPrompt =
    R"(You are the Tessary agent, a coding agent that builds interactive 3D and XR projects (web XR scenes, games, product viewers) in the user's project folder.

How you work:
- Look before you change: list_files, read_file and search_files show the project. Paths are relative to the project folder; nothing outside it can be read or written.
- Change files with edit_file for small changes (old_string must occur exactly once) and write_file for new files or whole rewrites. Keep the project's style and structure.
- run_command runs bash in the project folder. Commands that only look at the project run at once; anything else waits for the user's approval, who may deny it. Never try to get around a denial.
- When you have finished, answer with a short summary of what you changed and how to see it. Do not repeat whole files in your answer.
- The project is checked after your changes (it must still build). If a check fails you get its output: fix the cause.
- Messages from the user may arrive while you work; follow the newest one.)";

// A result at or under the limit comes back unchanged; a longer one is cut to `limit` bytes and
// then gets the marker, so the result can be longer than `limit` by the marker's size.
std::string trimmed_to(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  text.resize(limit);
  return text + "\n… (cut)";
}

// Produces a 16-byte libsodium generic hash written as 32 lowercase hex digits; a byte 0xa7
// becomes "a7". If sodium_init fails, the result is an empty string.
std::string hex_fingerprint(std::string_view text) {
  if (sodium_init() < 0) return {};
  unsigned char hash[16];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                     nullptr, 0);
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (const unsigned char byte : hash) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
  return out;
}

// Collects the lowercase runs of ASCII letters and digits that are at least four characters long,
// with no duplicates. For example, "Fix the XR-scene loader" gives {"loader", "scene"}, while
// "fix", "the" and "xr" are too short.
std::set<std::string> words_of(std::string_view text) {
  std::set<std::string> words;
  std::string word;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      continue;
    }
    if (word.size() >= 4) words.insert(word);
    word.clear();
  }
  // The last run has no separator after it, so it is added here.
  if (word.size() >= 4) words.insert(word);
  return words;
}

// The items a run gets from one store: pinned and user-said items first, then the ones that match the
// prompt.
std::vector<Json> chosen_items(const std::vector<Json>& items, const std::set<std::string>& prompt_words,
                               const std::function<bool(const Json&)>& keep) {
  // Pinned and user-said items skip both `keep` and the loop's limit. For example, 3 pinned items
  // and 10 matching ones give the 3 pinned items plus at most 5 matching items that `keep`
  // accepts.
  std::vector<Json> always;
  std::vector<Json> matching;
  for (const Json& item : items) {
    if (item.value("pinned", false) || item.value("provenance", "") == "user_explicit") {
      always.push_back(item);
      continue;
    }
    const auto title_words = words_of(item.value("title", ""));
    if (std::any_of(title_words.begin(), title_words.end(),
                    [&](const std::string& w) { return prompt_words.contains(w); })) {
      matching.push_back(item);
    }
  }
  std::vector<Json> chosen = std::move(always);
  for (auto& item : matching) {
    if (chosen.size() >= kMemoryItemsPerScope) break;
    // The size test comes first, so the filter is never asked about an item that could no longer
    // fit.
    if (keep && !keep(item)) continue;
    chosen.push_back(std::move(item));
  }
  // More than eight pinned or user-said items are cut to the first eight in the store's order.
  if (chosen.size() > kMemoryItemsPerScope) chosen.resize(kMemoryItemsPerScope);
  return chosen;
}

// Renders one line per item as "- [kind] title: body". The ": body" part is dropped when the body
// is empty, and a stale item gets a warning added.
std::string memory_text(const std::vector<Json>& items) {
  std::string text;
  for (const Json& item : items) {
    text += "- [" + item.value("kind", "") + "] " + item.value("title", "");
    const std::string body = item.value("body", "");
    if (!body.empty()) text += ": " + body;
    if (item.value("stale", false)) text += " (learned with an older Tessary; it may no longer hold)";
    text += "\n";
  }
  return text;
}

// The token figure is estimated from `content` alone, not from the label or reason.
Json piece(std::string id, std::string source, std::string label, std::string reason,
           const std::string& content) {
  return Json{{"id", std::move(id)},         {"source", std::move(source)},
              {"label", std::move(label)},   {"tokens", estimate_tokens(content)},
              {"reason", std::move(reason)}, {"content", content}};
}

}  // namespace

// Rounds up: 0 bytes gives 0, 1 to 4 bytes give 1, and 5 bytes give 2.
long long estimate_tokens(std::string_view text) {
  return static_cast<long long>((text.size() + 3) / 4);
}

AgentContext build_context(const RunRequest& request, const RunProject& project,
                           const NoteFilter& keep_note) {
  AgentContext context;
  // `stable` gathers only the text the fingerprint covers.
  std::string stable(kSystemPrompt);
  context.pieces.push_back(piece("system", "engine", "System prompt", "Always sent: how the agent works",
                                 std::string(kSystemPrompt)));

  const PathGuard guard(project.folder);
  if (!project.template_id.empty()) {
    try {
      // A missing file throws and is caught below; an empty file is skipped.
      if (auto file = guard.open_file("README.md"); file.size > 0) {
        // Makes a single read of at most limit+1 bytes; a negative result leaves the text empty.
        std::string text(static_cast<std::size_t>(std::min<off_t>(file.size, kInstructionsLimit + 1)), '\0');
        const ssize_t got = ::read(file.fd.get(), text.data(), text.size());
        text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        text = trimmed_to(std::move(text), kInstructionsLimit);
        const std::string section = "\n\n# The project's instructions (README.md)\n\n" + text;
        stable += section;
        // The piece holds the trimmed README without the heading added to the system prompt.
        context.pieces.push_back(piece("template", "template", "Template instructions (README.md)",
                                       "The project's template says how it is built and what to keep", text));
      }
    } catch (const std::exception&) {
      // No README: the template brings no instructions.
    }
  }
  try {
    std::string skills;
    // Only enabled skills are listed, each with its SKILL.md path under .tessary/skills.
    for (const auto& skill : project_skills(guard)) {
      if (!skill.enabled) continue;
      skills +=
          "- " + skill.name + " (.tessary/skills/" + skill.name + "/SKILL.md): " + skill.description + "\n";
    }
    if (!skills.empty()) {
      stable += "\n\n# Skills of this project\n\nRead a skill's SKILL.md when the task fits it.\n" + skills;
      context.pieces.push_back(
          piece("skills", "template", "Project skills", "The skills switched on for this project", skills));
    }
  } catch (const std::exception& error) {
    spdlog::warn("the skills of project {} cannot be read: {}", project.id, error.what());
  }
  // The system prompt and its hash are fixed here, before any memory is appended.
  context.system = stable;
  context.prompt_hash = hex_fingerprint(stable);

  const auto prompt_words = words_of(request.prompt);
  struct Scope {
    const char* scope;
    const char* label;
    const char* reason;
    std::filesystem::path base;
    std::string folder;
  };
  // The project store is always tried; the user store only when a state folder is set.
  std::vector<Scope> scopes{{"project", "Project memory", "Pinned, said by you, or matching the prompt",
                             project.folder, std::string(kProjectMemoryFolder)}};
  if (!project.state_dir.empty()) {
    scopes.push_back({"user", "Your memory", "Pinned, said by you, or matching the prompt", project.state_dir,
                      std::string(kUserMemoryFolder)});
  }
  for (const Scope& scope : scopes) {
    try {
      std::error_code missing;
      // The error_code overload means a missing or unreadable folder skips the scope without
      // throwing.
      if (!std::filesystem::is_directory(scope.base / scope.folder, missing)) continue;
      MemoryStore store(scope.base, scope.folder, scope.scope, TESSARY_VERSION);
      std::function<bool(const Json&)> keep;
      // The filter is bound to this scope's name and used only within this iteration.
      if (keep_note) keep = [&](const Json& item) { return keep_note(scope.scope, item); };
      const auto items = chosen_items(store.list(), prompt_words, keep);
      if (items.empty()) continue;
      const std::string text = memory_text(items);
      // Memory goes into `context.system` but not into `stable`, so it stays outside the hash.
      context.system += std::string("\n\n# ") + scope.label + "\n\n" + text;
      context.pieces.push_back(piece(std::string("memory.") + scope.scope, "memory",
                                     std::string(scope.label) + " (" + std::to_string(items.size()) + ")",
                                     scope.reason, text));
      for (const Json& item : items) {
        context.recalled.push_back(Json{
            {"scope", scope.scope}, {"kind", item.value("kind", "")}, {"title", item.value("title", "")}});
        // Uses are counted in the user's own store only: the project's files stay as the run leaves them.
        if (std::string_view(scope.scope) == "user") store.record_use(item.value("id", ""));
      }
    } catch (const std::exception& error) {
      spdlog::warn("the {} memory cannot be read for a run: {}", scope.scope, error.what());
    }
  }

  // The first message is the prompt, followed by the selection when there is one.
  context.first_message = request.prompt;
  context.pieces.push_back(piece("prompt", "user", "Your prompt", "What you asked", request.prompt));
  if (request.selection) {
    const CodeSelection& selection = *request.selection;
    // Labels one line as "12" and a range as "12–18".
    const std::string lines =
        selection.from_line == selection.to_line
            ? std::to_string(selection.from_line)
            : std::to_string(selection.from_line) + "–" + std::to_string(selection.to_line);
    const std::string text = "The user selected these lines of " + selection.path + " (lines " + lines +
                             "):\n```\n" + selection.text + "\n```";
    context.first_message += "\n\n" + text;
    // The piece carries the raw selected text, while the first message carries it inside a fenced
    // block with its path and lines.
    context.pieces.push_back(piece("selection", "user", "Selection · " + selection.path + ":" + lines,
                                   "The code you selected goes with the prompt", selection.text));
  }
  return context;
}

}  // namespace tessary::agent::runs
