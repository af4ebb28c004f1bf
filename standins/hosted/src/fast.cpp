// Fast mode's helpers for signed-in accounts: placing an edit snippet into a file, ranking a project's code
// for a question, and shortening long build output. They cost no Credits; each use is counted per account so
// that tests can see the agent used them (GET /standin/fast-uses).
//
// An edit snippet leaves out the parts it keeps with marker lines ("// ... existing code ...", in whatever
// comment style the file uses). Each part between markers is placed by the original lines it starts and ends
// with; a part that could go in more than one place, or nowhere, is refused rather than guessed.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "areas.hpp"
#include "ids.hpp"
#include "replies.hpp"

namespace hosted {

namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxFileBytes = 2 * 1024 * 1024;     // one original, edit or file to search
constexpr std::size_t kMaxSearchFiles = 2000;              // files in one search
constexpr std::size_t kMaxSearchBytes = 16 * 1024 * 1024;  // all the files of one search together
constexpr std::size_t kMaxQueryBytes = 2000;
constexpr std::size_t kMaxCompactBytes = 8 * 1024 * 1024;
constexpr std::size_t kSearchResults = 10;
constexpr std::size_t kChunkLines = 60;    // the longest code chunk search ranks on its own
constexpr std::size_t kSnippetLines = 12;  // of a chunk, in a search result
constexpr std::size_t kShortOutputLines = 80;
constexpr std::size_t kShortOutputBytes = 8000;
constexpr std::size_t kLongLine = 400;  // longer output lines are cut

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      if (start < text.size()) lines.emplace_back(text.substr(start));
      break;
    }
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) text.remove_suffix(1);
  return text;
}

std::string_view right_trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) text.remove_suffix(1);
  return text;
}

bool blank(std::string_view line) {
  return trimmed(line).empty();
}

// "// ... existing code ...", "/* ... */", "# ...", "<!-- ... -->", "{/* ... */}", "-- ...": a comment whose
// text starts with an ellipsis.
bool is_marker(std::string_view line) {
  std::string_view text = trimmed(line);
  bool commented = false;
  for (const std::string_view opener : {"{/*", "<!--", "//", "/*", "#", "--", ";", "*"}) {
    if (text.starts_with(opener)) {
      text.remove_prefix(opener.size());
      commented = true;
      break;
    }
  }
  if (!commented) return false;
  text = trimmed(text);
  return text.starts_with("...") || text.starts_with("…");
}

// Lines are the same when they differ only in trailing space; indentation counts, so that a closing brace
// is not taken for the one of a block nested inside it.
bool same(std::string_view a, std::string_view b) {
  return right_trimmed(a) == right_trimmed(b);
}

struct Chunk {
  std::vector<std::string> lines;
  bool after_marker = false;   // a marker keeps original lines before it
  bool before_marker = false;  // a marker keeps original lines after it
};

class Unplaceable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string shown(std::string_view line) {
  std::string text(trimmed(line));
  if (text.size() > 80) text = text.substr(0, 80) + "…";
  return "\"" + text + "\"";
}

// How many lines of `chunk` from its start match `original` from `at`.
std::size_t prefix_at(const std::vector<std::string>& chunk, const std::vector<std::string>& original,
                      std::size_t at) {
  std::size_t matched = 0;
  while (matched < chunk.size() && at + matched < original.size() &&
         same(chunk[matched], original[at + matched]))
    ++matched;
  return matched;
}

std::string merge_edit(const std::string& original_text, const std::string& edit_text) {
  const std::vector<std::string> edit = lines_of(edit_text);
  if (std::none_of(edit.begin(), edit.end(), [](const std::string& line) { return is_marker(line); })) {
    return edit_text;  // nothing left out: the edit is the whole new file
  }
  const std::vector<std::string> original = lines_of(original_text);

  std::vector<Chunk> chunks;
  Chunk current;
  for (const std::string& line : edit) {
    if (is_marker(line)) {
      current.before_marker = true;
      chunks.push_back(std::move(current));
      current = Chunk{};
      current.after_marker = true;
    } else {
      current.lines.push_back(line);
    }
  }
  chunks.push_back(std::move(current));
  // Blank lines beside a marker place nothing: they would match any blank line.
  for (Chunk& chunk : chunks) {
    if (chunk.after_marker)
      while (!chunk.lines.empty() && blank(chunk.lines.front())) chunk.lines.erase(chunk.lines.begin());
    if (chunk.before_marker)
      while (!chunk.lines.empty() && blank(chunk.lines.back())) chunk.lines.pop_back();
  }

  std::vector<std::string> merged;
  std::size_t pos = 0;  // original lines before this are placed
  for (const Chunk& chunk : chunks) {
    if (chunk.lines.empty()) continue;
    std::size_t start = pos;
    std::size_t head = 0;
    if (!chunk.after_marker) {
      head = prefix_at(chunk.lines, original, pos);
    } else {
      std::vector<std::size_t> best_at;
      for (std::size_t at = pos; at < original.size(); ++at) {
        const std::size_t matched = prefix_at(chunk.lines, original, at);
        if (matched == 0 || matched < head) continue;
        if (matched > head) best_at.clear();
        head = matched;
        best_at.push_back(at);
      }
      if (best_at.empty()) {
        throw Unplaceable("The edit's part starting " + shown(chunk.lines.front()) +
                          " matches no line of the file, so it cannot be placed. Start each part with a line "
                          "the file already has.");
      }
      if (best_at.size() > 1) {
        throw Unplaceable("The edit's part starting " + shown(chunk.lines.front()) + " fits " +
                          std::to_string(best_at.size()) +
                          " places in the file. Include more of the unchanged lines around it so that it "
                          "fits only one.");
      }
      start = best_at.front();
    }
    // The original lines a marker kept.
    merged.insert(merged.end(), original.begin() + static_cast<std::ptrdiff_t>(pos),
                  original.begin() + static_cast<std::ptrdiff_t>(start));
    std::size_t end = start + head;  // the original lines [start, end) are replaced by the chunk
    if (head < chunk.lines.size()) {
      if (!chunk.before_marker) {
        end = original.size();
      } else {
        // Up to the nearest line after the head that is the chunk's last; without one the chunk only adds
        // lines after its head.
        for (std::size_t at = start + head; at < original.size(); ++at) {
          if (same(original[at], chunk.lines.back())) {
            end = at + 1;
            break;
          }
        }
      }
    }
    merged.insert(merged.end(), chunk.lines.begin(), chunk.lines.end());
    pos = std::max(end, start + head);
  }
  // An edit that ends with a marker keeps the rest of the file; one that ends with code ends the file there.
  if (chunks.back().lines.empty())
    merged.insert(merged.end(), original.begin() + static_cast<std::ptrdiff_t>(pos), original.end());

  std::string text;
  for (const std::string& line : merged) text += line + "\n";
  const bool ended = original_text.empty() ? edit_text.ends_with('\n') : original_text.ends_with('\n');
  if (!ended && !text.empty()) text.pop_back();
  return text;
}

// --- search ---

const std::set<std::string>& stop_words() {
  static const std::set<std::string> words = {
      "a",     "an",    "and", "are",  "as",   "at",  "be",    "by",   "code", "do",   "does",
      "file",  "find",  "for", "from", "how",  "i",   "in",    "is",   "it",   "me",   "my",
      "of",    "on",    "or",  "show", "that", "the", "there", "this", "to",   "what", "when",
      "where", "which", "who", "why",  "with", "we",  "you",   "our",  "its",  "get",  "where's"};
  return words;
}

// A word in the form it is counted in: lower case, a plural or an -ing/-ed form taken back to its stem.
std::string stem(std::string word) {
  if (word.size() > 5 && word.ends_with("ing"))
    word.resize(word.size() - 3);
  else if (word.size() > 4 && word.ends_with("ed"))
    word.resize(word.size() - 2);
  else if (word.size() > 4 && word.ends_with("ies"))
    word = word.substr(0, word.size() - 3) + "y";
  else if (word.size() > 3 && word.ends_with('s') && !word.ends_with("ss"))
    word.pop_back();
  return word;
}

// The words of code or of a question: identifiers split at camelCase humps, digits and underscores.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (word.size() > 1 || (word.size() == 1 && std::isdigit(static_cast<unsigned char>(word[0])) == 0)) {
      std::string lower;
      for (const char c : word)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      if (!stop_words().contains(lower)) words.push_back(stem(lower));
    }
    word.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (std::isalnum(c) == 0) {
      flush();
      continue;
    }
    if (!word.empty()) {
      const auto previous = static_cast<unsigned char>(word.back());
      const bool hump = std::isupper(c) != 0 && std::islower(previous) != 0;
      // "HTTPServer": the last capital of a run starts the next word.
      const bool run_end = std::isupper(c) != 0 && std::isupper(previous) != 0 && i + 1 < text.size() &&
                           std::islower(static_cast<unsigned char>(text[i + 1])) != 0;
      const bool digits = (std::isdigit(c) != 0) != (std::isdigit(previous) != 0);
      if (hump || run_end || digits) flush();
    }
    word.push_back(static_cast<char>(c));
  }
  flush();
  return words;
}

struct CodeChunk {
  std::string path{};
  std::size_t first = 0;  // 0-based line of the file
  std::vector<std::string> lines{};
  std::map<std::string, int> counts{};
  std::size_t length = 0;
};

// A file's top-level blocks: a new chunk starts at an unindented line after a blank one, or when a chunk
// grows too long, so that a function and the comment above it are ranked together.
std::vector<CodeChunk> chunks_of(const std::string& path, const std::string& content) {
  const std::vector<std::string> lines = lines_of(content);
  std::vector<CodeChunk> chunks;
  CodeChunk current;
  current.path = path;
  auto close = [&] {
    if (std::any_of(current.lines.begin(), current.lines.end(),
                    [](const std::string& l) { return !blank(l); }))
      chunks.push_back(std::move(current));
    current = CodeChunk{};
    current.path = path;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const bool top_level = !line.empty() && std::isspace(static_cast<unsigned char>(line[0])) == 0 &&
                           line[0] != '}' && line[0] != ')' && line[0] != ']';
    const bool after_blank = i > 0 && blank(lines[i - 1]);
    if (!current.lines.empty() && ((top_level && after_blank) || current.lines.size() >= kChunkLines))
      close();
    if (current.lines.empty()) {
      if (blank(line)) continue;
      current.first = i;
    }
    current.lines.push_back(line);
  }
  close();
  // The file's name says what its code is about too.
  const std::vector<std::string> path_words = words_of(path);
  for (CodeChunk& chunk : chunks) {
    for (const std::string& line : chunk.lines)
      for (const std::string& word : words_of(line)) {
        ++chunk.counts[word];
        ++chunk.length;
      }
    for (const std::string& word : path_words) {
      ++chunk.counts[word];
      ++chunk.length;
    }
  }
  return chunks;
}

// BM25 over the chunks of all files, with the question's words as the query.
Json rank(const std::string& query, const Json& files) {
  std::vector<CodeChunk> chunks;
  for (const Json& file : files) {
    auto more = chunks_of(file["path"].get<std::string>(), file["content"].get<std::string>());
    std::move(more.begin(), more.end(), std::back_inserter(chunks));
  }
  std::vector<std::string> terms = words_of(query);
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  if (chunks.empty() || terms.empty()) return Json::array();

  double average = 0;
  for (const CodeChunk& chunk : chunks) average += static_cast<double>(chunk.length);
  average = std::max(1.0, average / static_cast<double>(chunks.size()));
  const double n = static_cast<double>(chunks.size());
  constexpr double k1 = 1.2;
  constexpr double b = 0.75;
  std::map<std::string, double> idf;
  for (const std::string& term : terms) {
    double having = 0;
    for (const CodeChunk& chunk : chunks) having += chunk.counts.contains(term) ? 1 : 0;
    idf[term] = std::log(1 + (n - having + 0.5) / (having + 0.5));
  }
  std::vector<std::pair<double, const CodeChunk*>> scored;
  for (const CodeChunk& chunk : chunks) {
    double score = 0;
    for (const std::string& term : terms) {
      const auto found = chunk.counts.find(term);
      if (found == chunk.counts.end()) continue;
      const double tf = found->second;
      score +=
          idf[term] * tf * (k1 + 1) / (tf + k1 * (1 - b + b * static_cast<double>(chunk.length) / average));
    }
    if (score > 0) scored.emplace_back(score, &chunk);
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  Json results = Json::array();
  for (std::size_t i = 0; i < scored.size() && i < kSearchResults; ++i) {
    const CodeChunk& chunk = *scored[i].second;
    std::string snippet;
    for (std::size_t line = 0; line < chunk.lines.size() && line < kSnippetLines; ++line)
      snippet += chunk.lines[line].substr(0, kLongLine) + "\n";
    results.push_back({{"path", chunk.path},
                       {"line", chunk.first + 1},
                       {"score", std::round(scored[i].first * 1000) / 1000},
                       {"snippet", snippet}});
  }
  return results;
}

// --- compact ---

bool matters(std::string_view line) {
  std::string lower;
  for (const char c : line) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (const std::string_view word :
       {"error", "warn", "fail", "fatal", "exception", "traceback", "panic", "assert", "undefined reference",
        "cannot find", "not found", "✗", "✘"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// The same line but for its numbers: progress lines and repeated messages fold into one.
std::string shape_of(std::string_view line) {
  std::string shape;
  for (const char c : line) {
    if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
      if (shape.empty() || shape.back() != '#') shape.push_back('#');
    } else {
      shape.push_back(c);
    }
  }
  return shape;
}

std::string compact(const std::string& text) {
  const std::vector<std::string> lines = lines_of(text);
  if (lines.size() <= kShortOutputLines && text.size() <= kShortOutputBytes) return text;

  // Repeats first: a run of lines of one shape becomes its first line and a count.
  struct Kept {
    std::string line;
    std::size_t repeats = 0;
  };
  std::vector<Kept> folded;
  std::size_t folded_lines = 0;
  for (const std::string& line : lines) {
    if (!folded.empty() && shape_of(folded.back().line) == shape_of(line)) {
      ++folded.back().repeats;
      ++folded_lines;
      continue;
    }
    folded.push_back({line.size() > kLongLine ? line.substr(0, kLongLine) + "…" : line});
  }

  std::vector<bool> keep(folded.size(), false);
  bool any_problem = false;
  for (std::size_t i = 0; i < folded.size(); ++i) {
    if (!matters(folded[i].line)) continue;
    any_problem = true;
    const std::size_t from = i >= 2 ? i - 2 : 0;
    for (std::size_t j = from; j < folded.size() && j <= i + 3; ++j) keep[j] = true;
  }
  const std::size_t head = any_problem ? 5 : 20;
  const std::size_t tail = any_problem ? 10 : 40;
  for (std::size_t i = 0; i < folded.size() && i < head; ++i) keep[i] = true;
  for (std::size_t i = folded.size() > tail ? folded.size() - tail : 0; i < folded.size(); ++i)
    keep[i] = true;

  std::string out;
  std::size_t left_out = 0;
  std::size_t gap = 0;
  auto close_gap = [&] {
    if (gap == 0) return;
    out += "… (" + std::to_string(gap) + (gap == 1 ? " line" : " lines") + " left out)\n";
    gap = 0;
  };
  for (std::size_t i = 0; i < folded.size(); ++i) {
    if (!keep[i]) {
      gap += 1 + folded[i].repeats;
      left_out += 1 + folded[i].repeats;
      continue;
    }
    close_gap();
    out += folded[i].line + "\n";
    if (folded[i].repeats > 0)
      out += "… (and " + std::to_string(folded[i].repeats) + " more lines like it)\n";
  }
  close_gap();
  out += "[shortened from " + std::to_string(lines.size()) + " lines: " + std::to_string(left_out) +
         " lines without errors or warnings left out, " + std::to_string(folded_lines) +
         " repeated lines folded]\n";
  return out;
}

// --- routes ---

void count_use(Services& services, const Account& account, const std::string& kind) {
  services.store.exec("INSERT INTO fast_uses (user_id, kind, created_at) VALUES (?, ?, ?)",
                      {account.id, kind, now_seconds()});
}

bool text_member(const Json& body, const char* name) {
  return body.is_object() && body.contains(name) && body[name].is_string();
}

void apply_route(Services& services, const httplib::Request& request, httplib::Response& response) {
  const auto account = signed_in(services, request, response);
  if (!account) return;
  const auto body = json_body(request, response);
  if (!body) return;
  if (!text_member(*body, "original") || !text_member(*body, "edit")) {
    reply_error(response, 400,
                "Send the file's text as \"original\" and the edit as \"edit\", both as text.");
    return;
  }
  const std::string& original = (*body)["original"].get_ref<const std::string&>();
  const std::string& edit = (*body)["edit"].get_ref<const std::string&>();
  if (original.size() > kMaxFileBytes || edit.size() > kMaxFileBytes) {
    reply_error(response, 413, "The file or the edit is larger than 2 MB; write the whole file instead.");
    return;
  }
  count_use(services, *account, "apply");
  try {
    reply_json(response, 200, {{"content", merge_edit(original, edit)}});
  } catch (const Unplaceable& refused) {
    const std::string path = body->value("path", "");
    reply_error(response, 422, (path.empty() ? "" : path + ": ") + refused.what());
  }
}

void search_route(Services& services, const httplib::Request& request, httplib::Response& response) {
  const auto account = signed_in(services, request, response);
  if (!account) return;
  const auto body = json_body(request, response);
  if (!body) return;
  if (!text_member(*body, "query") || !body->contains("files") || !(*body)["files"].is_array()) {
    reply_error(response, 400,
                "Send the question as \"query\" and the files to search as \"files\": [{path, content}].");
    return;
  }
  const Json& files = (*body)["files"];
  if ((*body)["query"].get_ref<const std::string&>().size() > kMaxQueryBytes) {
    reply_error(response, 413, "The question is longer than 2000 characters; ask something shorter.");
    return;
  }
  if (files.size() > kMaxSearchFiles) {
    reply_error(response, 413, "A search takes at most 2000 files; send fewer.");
    return;
  }
  std::size_t total = 0;
  for (const Json& file : files) {
    if (!text_member(file, "path") || !text_member(file, "content")) {
      reply_error(response, 400, "Each file to search needs a \"path\" and a \"content\", both as text.");
      return;
    }
    total += file["content"].get_ref<const std::string&>().size();
    if (file["content"].get_ref<const std::string&>().size() > kMaxFileBytes || total > kMaxSearchBytes) {
      reply_error(response, 413, "The files are too large to search (2 MB a file, 16 MB in all).");
      return;
    }
  }
  count_use(services, *account, "search");
  reply_json(response, 200, {{"results", rank((*body)["query"].get<std::string>(), files)}});
}

void compact_route(Services& services, const httplib::Request& request, httplib::Response& response) {
  const auto account = signed_in(services, request, response);
  if (!account) return;
  const auto body = json_body(request, response);
  if (!body) return;
  if (!text_member(*body, "text")) {
    reply_error(response, 400, "Send the output to shorten as \"text\".");
    return;
  }
  if ((*body)["text"].get_ref<const std::string&>().size() > kMaxCompactBytes) {
    reply_error(response, 413, "The output is larger than 8 MB; send its last part.");
    return;
  }
  count_use(services, *account, "compact");
  reply_json(response, 200, {{"text", compact((*body)["text"].get<std::string>())}});
}

}  // namespace

void add_fast(httplib::Server& server, Services& services) {
  services.store.migrate("fast", {
                                     "CREATE TABLE fast_uses (id INTEGER PRIMARY KEY, user_id TEXT NOT NULL, "
                                     "kind TEXT NOT NULL, created_at INTEGER NOT NULL)",
                                 });
  server.Post("/api/fast/apply", [&services](const httplib::Request& request, httplib::Response& response) {
    apply_route(services, request, response);
  });
  server.Post("/api/fast/search", [&services](const httplib::Request& request, httplib::Response& response) {
    search_route(services, request, response);
  });
  server.Post("/api/fast/compact", [&services](const httplib::Request& request, httplib::Response& response) {
    compact_route(services, request, response);
  });

  // Test control: how often an account (by `email` or `userId`) used each helper.
  server.Get("/standin/fast-uses", [&services](const httplib::Request& request, httplib::Response& response) {
    const std::string email = request.get_param_value("email");
    const std::string user_id = request.get_param_value("userId");
    Json uses = {{"apply", 0}, {"search", 0}, {"compact", 0}};
    for (const Row& row :
         services.store.query("SELECT f.kind, COUNT(*) FROM fast_uses f JOIN users u ON u.id = f.user_id "
                              "WHERE (? <> '' AND u.email = ?) OR (? <> '' AND u.id = ?) GROUP BY f.kind",
                              {email, email, user_id, user_id})) {
      uses[row.text(0)] = row.integer(1);
    }
    reply_json(response, 200, uses);
  });
}

}  // namespace hosted
