#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "runs/engine.hpp"

namespace tessary::agent::runs {

// What the built-in agent gives the model before its first step, and how the transcript shows it.
struct AgentContext {
  std::string system;             // the system prompt as sent
  std::string first_message;      // the prompt, with the code selection when there is one
  Json pieces = Json::array();    // {id, source, label, tokens, reason, content} per piece
  std::string prompt_hash;        // fingerprint of the stable part of the system prompt
  Json recalled = Json::array();  // the memory items given, as {scope, kind, title}
};

// Tokens of a text, estimated as one per four bytes (rounded up): close enough for English and code with
// the tokenizers of the big providers, and the same for every model.
long long estimate_tokens(std::string_view text);

// Whether a memory item that only matched the prompt's words goes to the model; `scope` is `project` or
// `user`. Pinned items and the ones the user said always go.
using NoteFilter = std::function<bool(std::string_view scope, const Json& item)>;

// Reads the template instructions (the project's README.md when it comes from a template), the project's
// skills, and the project's and the user's memory: the pinned items and the ones said by the user first,
// then the ones whose title shares a word with the prompt and that `keep_note` keeps (all without one), at
// most eight of each scope.
AgentContext build_context(const RunRequest& request, const RunProject& project,
                           const NoteFilter& keep_note = {});

}  // namespace tessary::agent::runs
