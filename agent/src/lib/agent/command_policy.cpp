#include "agent/command_policy.hpp"

#include <algorithm>
#include <optional>
#include <regex>
#include <set>
#include <vector>

#include "files/path_guard.hpp"

namespace tessary::agent::runs {

namespace {

// Splits a command into words the way the shell would for the simple commands we allow: whitespace
// separates, single and double quotes group. Nothing when it uses anything else of the shell.
std::optional<std::vector<std::string>> simple_words(std::string_view command) {
  static const std::string_view kShellSyntax = ";&|<>$`()\\{}!*?[]~#\n\r";
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (const char c : command) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else if (quote == '"' && (c == '$' || c == '`' || c == '\\')) {
        return std::nullopt;
      } else {
        word.push_back(c);
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    if (kShellSyntax.find(c) != std::string_view::npos) return std::nullopt;
    word.push_back(c);
    in_word = true;
  }
  if (quote != 0) return std::nullopt;
  if (in_word) words.push_back(std::move(word));
  return words;
}

namespace fs = std::filesystem;

bool names_a_place_outside(std::string_view text) {
  return text.starts_with("/") || text.starts_with("~");
}

bool has_parent_segment(const std::string& word) {
  std::size_t start = 0;
  while (start <= word.size()) {
    auto end = word.find_first_of("/=", start);
    if (end == std::string::npos) end = word.size();
    if (word.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// Whether `text`, taken as a path from the project folder, stays in it once the links on the way are
// followed. Names that do not exist stay where they are written.
bool resolves_inside(const fs::path& root, const std::string& text) {
  if (text.empty() || root.empty()) return true;
  std::error_code error;
  const fs::path landed = fs::weakly_canonical(root / text, error);
  if (error) return false;
  return is_within(root, landed);
}

bool stays_inside(const std::string& word, const fs::path& root) {
  if (names_a_place_outside(word) || has_parent_segment(word)) return false;
  const auto equals = word.find('=');
  // "--out=/etc/x" names a path as well.
  if (equals != std::string::npos) {
    const std::string value = word.substr(equals + 1);
    if (names_a_place_outside(value) || !resolves_inside(root, value)) return false;
  }
  if (word.starts_with("-")) {
    // A short option takes its value glued on ("-f/etc/passwd", "-xflink"), starting after any of its
    // letters; which letter takes one depends on the program, so every place counts. Relative paths glued
    // to an option ask too: telling "-fsrc/a" from "-f" "src/a" is the program's business.
    const std::size_t letters = word.find_first_not_of('-');
    const std::size_t end = equals == std::string::npos ? word.size() : equals;
    if (letters == std::string::npos) return true;
    if (word.find_first_of("/~") < end || word.find("..") != std::string::npos) return false;
    for (std::size_t at = letters; at < end; ++at) {
      if (!resolves_inside(root, word.substr(at, end - at))) return false;
    }
    return true;
  }
  return resolves_inside(root, word);
}

// A short-option word ("-rL") that holds `letter`.
bool short_option_with(const std::string& word, char letter) {
  return word.size() >= 2 && word[0] == '-' && word[1] != '-' && word.find(letter, 1) != std::string::npos;
}

// Options that make a reader follow links wherever they lead, or read the names of the files to look at
// from a file (whose content the agent may have written).
bool follows_links_or_lists(const std::string& program, const std::vector<std::string>& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.find("files0-from") != std::string::npos || w.starts_with("--files-from") ||
        w.starts_with("--fromfile") || w.starts_with("--dereference")) {
      return true;
    }
    if (program == "grep" && short_option_with(w, 'R')) return true;
    if (program == "find" && (w == "-L" || w == "-follow")) return true;
    if ((program == "ls" || program == "du" || program == "file" || program == "stat") &&
        short_option_with(w, 'L')) {
      return true;
    }
    if (program == "file" && (short_option_with(w, 'f') || short_option_with(w, 'C') || w == "--compile")) {
      return true;
    }
    if (program == "tree" && (short_option_with(w, 'l') || w == "-o")) return true;
    if (program == "diff" && (short_option_with(w, 'r') || w == "--recursive")) return true;
  }
  return false;
}

bool plainly_harmless(const std::vector<std::string>& words, bool scripts_changed) {
  if (words.empty()) return false;
  const std::string& program = words[0];
  const auto rest = [&](std::size_t from) {
    return std::vector<std::string>(words.begin() + from, words.end());
  };
  const auto exactly = [&](std::initializer_list<std::string_view> wanted) {
    return std::equal(words.begin(), words.end(), wanted.begin(), wanted.end());
  };

  static const std::set<std::string, std::less<>> kReaders = {"ls", "pwd",  "cat",  "head", "tail",
                                                              "wc", "grep", "tree", "stat", "file",
                                                              "du", "diff", "echo", "which"};
  if (kReaders.contains(program)) return !follows_links_or_lists(program, words);
  if (program == "find") {
    static const std::set<std::string, std::less<>> kActions = {
        "-exec", "-execdir", "-ok", "-okdir", "-delete", "-fprint", "-fprint0", "-fprintf", "-fls"};
    return !follows_links_or_lists(program, words) &&
           std::none_of(words.begin(), words.end(),
                        [](const std::string& w) { return kActions.contains(w); });
  }
  if (words.size() == 2 && (program == "node" || program == "npm" || program == "npx") &&
      (words[1] == "--version" || words[1] == "-v")) {
    return true;
  }
  if (program == "git" && words.size() >= 2) {
    static const std::set<std::string, std::less<>> kLooks = {"status", "diff", "log", "show", "ls-files"};
    if (kLooks.contains(words[1])) {
      // --output writes a file.
      const auto args = rest(2);
      return std::none_of(args.begin(), args.end(),
                          [](const std::string& w) { return w.starts_with("--output") || w == "-o"; });
    }
    if (words[1] == "branch") {
      const auto args = rest(2);
      return std::all_of(args.begin(), args.end(), [](const std::string& w) {
        return w == "-a" || w == "-r" || w == "-l" || w == "--list" || w == "-v" || w == "-vv" ||
               w == "--all" || w == "--show-current";
      });
    }
    return false;
  }
  if (scripts_changed) return false;
  return exactly({"npm", "test"}) || exactly({"npm", "run", "test"}) || exactly({"npm", "run", "build"}) ||
         exactly({"npm", "run", "lint"}) || exactly({"npm", "ls"}) ||
         exactly({"npx", "--no-install", "tsc", "--noEmit"});
}

bool looks_dangerous(std::string_view command) {
  static const std::regex kDanger(
      R"((^|[\s;&|(`$/])(rm|rmdir|shred|dd|mkfs[\w.]*|sudo|su|doas|chmod|chown|curl|wget|scp|ssh|nc|ncat|kill|pkill|killall|reboot|shutdown)(\s|$))"
      R"(|\|\s*(ba|z|da|k)?sh\b|git\s+(push|reset\s+--hard|clean|rebase|filter-branch)|>\s*/|(^|\s)-delete(\s|$))",
      std::regex::ECMAScript | std::regex::optimize);
  // The shell drops quotes and backslashes before it looks a program up: "\rm", "r''m" and "'rm'" are rm.
  std::string bare;
  for (const char c : command) {
    if (c != '\'' && c != '"' && c != '\\') bare.push_back(c);
  }
  return std::regex_search(command.begin(), command.end(), kDanger) || std::regex_search(bare, kDanger);
}

}  // namespace

CommandVerdict judge_command(std::string_view command, bool scripts_changed, const fs::path& project) {
  CommandVerdict verdict;
  const auto words = simple_words(command);
  std::error_code error;
  fs::path root = fs::canonical(project, error);
  if (error) root = project;
  if (words && plainly_harmless(*words, scripts_changed) &&
      std::all_of(words->begin() + 1, words->end(),
                  [&root](const std::string& word) { return stays_inside(word, root); })) {
    verdict.needs_approval = false;
    verdict.risk = "low";
    return verdict;
  }
  if (looks_dangerous(command)) {
    verdict.risk = "high";
    verdict.user_only = true;
    verdict.reason = "It can delete or overwrite files, reach the network or change the system.";
  } else if (!words) {
    verdict.risk = "medium";
    verdict.reason = "It uses pipes, redirection, chaining or substitution.";
  } else {
    verdict.risk = "medium";
    verdict.user_only =
        scripts_changed && !words->empty() && (words->at(0) == "npm" || words->at(0) == "npx");
    verdict.reason = verdict.user_only ? "It runs package scripts that this run has changed."
                                       : "It is not on the list of commands that only look at the project.";
  }
  return verdict;
}

}  // namespace tessary::agent::runs
