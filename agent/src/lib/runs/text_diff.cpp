#include "runs/text_diff.hpp"

#include <git2.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace tessary::agent::runs {

namespace {

constexpr std::uint32_t kContext = 3;

// The texts are compared line by line; a last line without its line break counts as the same line with
// one, so that only a change of content ever shows (and no "\ No newline at end of file" lines).
std::string with_final_newline(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

std::string range(std::size_t start, std::size_t count) {
  // An empty range names the line before it, as git does; the count is always written.
  return std::to_string(start) + "," + std::to_string(count);
}

struct Collected {
  std::vector<std::string> lines;
};

int on_hunk(const git_diff_delta*, const git_diff_hunk* hunk, void* payload) {
  auto& out = *static_cast<Collected*>(payload);
  out.lines.push_back("@@ -" + range(hunk->old_start, hunk->old_lines) + " +" +
                      range(hunk->new_start, hunk->new_lines) + " @@");
  return 0;
}

int on_line(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line, void* payload) {
  auto& out = *static_cast<Collected*>(payload);
  const char origin = line->origin;
  if (origin != GIT_DIFF_LINE_CONTEXT && origin != GIT_DIFF_LINE_ADDITION &&
      origin != GIT_DIFF_LINE_DELETION) {
    return 0;
  }
  std::string_view content(line->content, line->content_len);
  if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
  std::string text(1, origin);
  text += content;
  out.lines.push_back(std::move(text));
  return 0;
}

}  // namespace

std::string unified_diff(std::string_view before, std::string_view after, std::size_t max_lines) {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });

  const std::string old_text = with_final_newline(before);
  const std::string new_text = with_final_newline(after);
  if (old_text == new_text) return {};

  git_diff_options options = GIT_DIFF_OPTIONS_INIT;
  options.context_lines = kContext;
  // Whatever the bytes, they are shown as lines: a text with a NUL in it is still the file the run wrote.
  options.flags = GIT_DIFF_FORCE_TEXT;
  Collected collected;
  if (git_diff_buffers(old_text.data(), old_text.size(), nullptr, new_text.data(), new_text.size(), nullptr,
                       &options, nullptr, nullptr, on_hunk, on_line, &collected) != 0) {
    return {};
  }

  std::string out;
  const std::size_t shown = std::min(collected.lines.size(), max_lines);
  for (std::size_t x = 0; x < shown; ++x) {
    out += collected.lines[x];
    out += '\n';
  }
  if (collected.lines.size() > shown) {
    out += "… " + std::to_string(collected.lines.size() - shown) + " more lines of changes\n";
  }
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace tessary::agent::runs
