#include "runs/text_diff.hpp"

#include <algorithm>
#include <vector>

namespace tessary::agent::runs {

namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

struct Edit {
  char kind;             // ' ', '-', '+'
  std::size_t old_line;  // 0-based position in the old text (for ' ' and '-')
  std::size_t new_line;  // 0-based position in the new text (for ' ' and '+')
};

// The edit script between two line lists: common ends first, then a longest common subsequence of the
// middle when it is small enough, else the whole middle as removed and added.
std::vector<Edit> edit_script(const std::vector<std::string_view>& a,
                              const std::vector<std::string_view>& b) {
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  std::vector<Edit> edits;
  for (std::size_t i = 0; i < prefix; ++i) edits.push_back({' ', i, i});

  const std::size_t n = a.size() - prefix - suffix;
  const std::size_t m = b.size() - prefix - suffix;
  constexpr std::size_t kMaxCells = 4'000'000;
  if (n > 0 && m > 0 && (n + 1) * (m + 1) <= kMaxCells) {
    // lcs[i][j]: the common length of a[prefix+i..] and b[prefix+j..].
    std::vector<std::vector<unsigned>> lcs(n + 1, std::vector<unsigned>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;) {
      for (std::size_t j = m; j-- > 0;) {
        lcs[i][j] =
            a[prefix + i] == b[prefix + j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
      }
    }
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n || j < m) {
      if (i < n && j < m && a[prefix + i] == b[prefix + j]) {
        edits.push_back({' ', prefix + i, prefix + j});
        ++i;
        ++j;
      } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
        edits.push_back({'-', prefix + i, prefix + j});
        ++i;
      } else {
        edits.push_back({'+', prefix + i, prefix + j});
        ++j;
      }
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) edits.push_back({'-', prefix + i, prefix});
    for (std::size_t j = 0; j < m; ++j) edits.push_back({'+', prefix + n, prefix + j});
  }
  for (std::size_t k = 0; k < suffix; ++k) {
    edits.push_back({' ', a.size() - suffix + k, b.size() - suffix + k});
  }
  return edits;
}

std::string range(std::size_t start, std::size_t count) {
  // Unified diffs count from 1; an empty range names the line before it.
  const std::size_t first = count == 0 ? start : start + 1;
  return std::to_string(first) + "," + std::to_string(count);
}

}  // namespace

std::string unified_diff(std::string_view before, std::string_view after, std::size_t max_lines) {
  const auto a = split_lines(before);
  const auto b = split_lines(after);
  const auto edits = edit_script(a, b);

  constexpr std::size_t kContext = 3;
  std::vector<std::string> lines;
  std::size_t k = 0;
  while (k < edits.size()) {
    if (edits[k].kind == ' ') {
      ++k;
      continue;
    }
    // A hunk: from kContext lines before this change to kContext lines after the last change that is
    // within 2 * kContext lines of the one before it.
    const std::size_t start = k >= kContext ? k - kContext : 0;
    std::size_t end = k;
    std::size_t quiet = 0;
    for (std::size_t x = k; x < edits.size(); ++x) {
      if (edits[x].kind == ' ') {
        if (++quiet > 2 * kContext) break;
      } else {
        quiet = 0;
        end = x;
      }
    }
    const std::size_t stop = std::min(edits.size(), end + 1 + kContext);
    std::size_t old_count = 0;
    std::size_t new_count = 0;
    for (std::size_t x = start; x < stop; ++x) {
      if (edits[x].kind != '+') ++old_count;
      if (edits[x].kind != '-') ++new_count;
    }
    lines.push_back("@@ -" + range(edits[start].old_line, old_count) + " +" +
                    range(edits[start].new_line, new_count) + " @@");
    for (std::size_t x = start; x < stop; ++x) {
      const std::string_view text = edits[x].kind == '+' ? b[edits[x].new_line] : a[edits[x].old_line];
      lines.push_back(std::string(1, edits[x].kind) + std::string(text));
    }
    k = stop;
  }

  std::string out;
  const std::size_t shown = std::min(lines.size(), max_lines);
  for (std::size_t x = 0; x < shown; ++x) {
    out += lines[x];
    out += '\n';
  }
  if (lines.size() > shown) out += "… " + std::to_string(lines.size() - shown) + " more lines of changes\n";
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace tessary::agent::runs
