/*
 * Decides whether an agent's shell command may run unasked by passing it through checks in order.
 * simple_words splits the command and refuses anything beyond plain words and quotes. The words
 * must then pass the allow-list in plainly_harmless, and every argument must pass stays_inside. A
 * command that fails any of these is matched against its raw text by looks_dangerous for high
 * risk; otherwise it is medium, with a reason that depends on whether the split worked.
 */
#include "runs/command_policy.hpp"

#include <algorithm>
#include <optional>
#include <regex>
#include <set>
#include <vector>

namespace tessary::agent::runs {

namespace {

// Splits a command into words the way the shell would for the simple commands we allow: whitespace
// separates, single and double quotes group. Nothing when it uses anything else of the shell.
std::optional<std::vector<std::string>> simple_words(std::string_view command) {
  // Outside quotes any of these refuses the split, but inside single quotes they are kept as text,
  // so echo 'a;b' gives the words echo and a;b. '/' and '=' are not listed, because stays_inside
  // judges paths later.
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
      // A quote opens a word even when nothing follows, so "" yields an empty word. Quotes inside
      // a word join it, so a"b c" is the one word ab c.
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
  // An unclosed quote refuses. An empty command gives an empty list, which plainly_harmless
  // rejects.
  if (quote != 0) return std::nullopt;
  if (in_word) words.push_back(std::move(word));
  return words;
}

bool stays_inside(const std::string& word) {
  if (word.starts_with("/") || word.starts_with("~")) return false;
  // "--out=/etc/x" names a path as well.
  if (const auto equals = word.find('='); equals != std::string::npos) {
    const std::string value = word.substr(equals + 1);
    if (value.starts_with("/") || value.starts_with("~")) return false;
  }
  std::size_t start = 0;
  // Splits on both '/' and '=' and rejects only a segment that is exactly "..", so "a/../b" and
  // "--dir=.." fail while "..." passes. The last pass has start == size and compares an empty
  // segment.
  while (start <= word.size()) {
    auto end = word.find_first_of("/=", start);
    if (end == std::string::npos) end = word.size();
    if (word.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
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
  if (kReaders.contains(program)) return true;
  if (program == "find") {
    static const std::set<std::string, std::less<>> kActions = {
        "-exec", "-execdir", "-ok", "-okdir", "-delete", "-fprint", "-fprint0", "-fprintf", "-fls"};
    // Every word is scanned, so an action word anywhere in the command refuses it.
    return std::none_of(words.begin(), words.end(),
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
      // With no arguments all_of holds, so a bare git branch passes. A name or any other flag
      // refuses.
      return std::all_of(args.begin(), args.end(), [](const std::string& w) {
        return w == "-a" || w == "-r" || w == "-l" || w == "--list" || w == "-v" || w == "-vv" ||
               w == "--all" || w == "--show-current";
      });
    }
    return false;
  }
  // Only the npm and npx commands below run package.json scripts, so only they are refused once
  // the run changed it. Each must match the word list exactly.
  if (scripts_changed) return false;
  return exactly({"npm", "test"}) || exactly({"npm", "run", "test"}) || exactly({"npm", "run", "build"}) ||
         exactly({"npm", "run", "lint"}) || exactly({"npm", "ls"}) || exactly({"npx", "tsc", "--noEmit"});
}

bool looks_dangerous(std::string_view command) {
  // Searches the raw text, so it also sees inside chains and pipes. It matches a listed program at
  // the start or after whitespace, ; & | ( ` or $, followed by whitespace or the end. It also
  // matches a pipe into a shell, a history-rewriting git command, or a redirect to an absolute
  // path. For example, "ls; rm -rf x" is high.
  static const std::regex kDanger(
      R"((^|[\s;&|(`$])(rm|rmdir|shred|dd|mkfs[\w.]*|sudo|su|doas|chmod|chown|curl|wget|scp|ssh|nc|ncat|kill|pkill|killall|reboot|shutdown)(\s|$))"
      R"(|\|\s*(ba|z|da|k)?sh\b|git\s+(push|reset\s+--hard|clean|rebase|filter-branch)|>\s*/)",
      std::regex::ECMAScript | std::regex::optimize);
  return std::regex_search(command.begin(), command.end(), kDanger);
}

}  // namespace

CommandVerdict judge_command(std::string_view command, bool scripts_changed) {
  CommandVerdict verdict;
  const auto words = simple_words(command);
  // The && order guards begin() + 1, because an empty list already fails plainly_harmless. The
  // program word itself is not held to stays_inside.
  if (words && plainly_harmless(*words, scripts_changed) &&
      std::all_of(words->begin() + 1, words->end(), stays_inside)) {
    verdict.needs_approval = false;
    verdict.risk = "low";
    return verdict;
  }
  if (looks_dangerous(command)) {
    verdict.risk = "high";
    verdict.reason = "It can delete or overwrite files, reach the network or change the system.";
  } else if (!words) {
    verdict.risk = "medium";
    verdict.reason = "It uses pipes, redirection, chaining or substitution.";
  } else {
    verdict.risk = "medium";
    // With scripts_changed, any npm or npx command that asks gets this reason, npm install
    // included.
    verdict.reason = scripts_changed && !words->empty() && (words->at(0) == "npm" || words->at(0) == "npx")
                         ? "It runs package scripts that this run has changed."
                         : "It is not on the list of commands that only look at the project.";
  }
  return verdict;
}

}  // namespace tessary::agent::runs
