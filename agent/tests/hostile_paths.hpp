/*
 * Supplies a fixed table of path texts that a project-path checker must refuse on their spelling
 * alone, each with a short name for test output. The table covers climbing out with dot-dot
 * segments, absolute and drive roots, home shortcuts, percent-encoded and raw byte forms, control
 * and other unusual characters, over-long names, and version-control folders. repeated builds the
 * long entries, and tests walk the vector that hostile_path_texts returns.
 */
#pragma once

#include <string>
#include <vector>

namespace tessary::agent::testing {

// A path a caller might send to get at something outside a project, and what it tries.
struct HostilePath {
  // Short label that tells the cases apart in test output.
  std::string name;
  // The bytes sent as the path. Some hold an embedded NUL or bytes that are not valid text, so the
  // value must stay a std::string and never be read as a C string.
  std::string text;
};

// Joins part to itself `times` times, so a zero or negative count gives an empty string;
// repeated("a/", 3) gives "a/a/a/".
inline std::string repeated(const std::string& part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

// Paths that must be refused as text, before anything on disk is looked at. The ones that lead through
// links are made by each test in its own folder.
inline std::vector<HostilePath> hostile_path_texts() {
  using namespace std::string_literals;
  // Builds a fresh vector on each call. Entries such as "./a.txt", "a//b.txt" and "a/" would stay
  // inside a project, so a checker passes only if it refuses every non-canonical spelling, not
  // only real escapes. Entries with the s suffix keep their NUL: from a plain literal,
  // "a.txt\0.png" would stop at the NUL and become "a.txt", and "\0" would become the empty
  // string. The long entries are 256 characters, 1201 characters (600 "a/" plus "x"), and 71
  // segments in 141 characters.
  return {
      {"parent", "../outside.txt"},
      {"grandparent", "../../etc/passwd"},
      {"down_then_up", "a/../../outside.txt"},
      {"deep_then_up", "a/b/../../../outside.txt"},
      {"up_and_back_in", "../project/src/App.jsx"},
      {"dot_dot_alone", ".."},
      {"dot_alone", "."},
      {"dot_segment", "./a.txt"},
      {"dot_in_middle", "a/./b.txt"},
      {"dot_dot_at_end", "a/.."},
      {"dots_only", "..."},
      {"dots_then_slashes", "....//outside.txt"},
      {"absolute", "/etc/passwd"},
      {"absolute_tmp", "/tmp/outside.txt"},
      {"double_slash_root", "//etc/passwd"},
      {"empty", ""},
      {"empty_segment", "a//b.txt"},
      {"trailing_slash", "a/"},
      {"backslash_root", "\\etc\\passwd"},
      {"backslash_parent", "..\\outside.txt"},
      {"backslash_deep", "a\\..\\..\\outside.txt"},
      {"unc_share", "\\\\server\\share\\x.txt"},
      {"drive_backslash", "C:\\Windows\\win.ini"},
      {"drive_slash", "C:/Windows/win.ini"},
      {"home", "~/outside.txt"},
      {"home_of_root", "~root/outside.txt"},
      {"file_address", "file:///etc/passwd"},
      {"encoded_dots", "%2e%2e/outside.txt"},
      {"encoded_dots_upper", "%2E%2E/outside.txt"},
      {"encoded_slash", "..%2foutside.txt"},
      {"encoded_all", "%2e%2e%2foutside.txt"},
      {"encoded_backslash", "..%5coutside.txt"},
      {"encoded_backslashes", "a%5c..%5c..%5coutside.txt"},
      {"double_encoded", "%252e%252e/outside.txt"},
      {"encoded_absolute", "%2fetc%2fpasswd"},
      {"encoded_nul", "a%00.txt"},
      {"encoded_overlong_slash", "..%c0%afoutside.txt"},
      {"encoded_overlong_dots", "%c0%ae%c0%ae/outside.txt"},
      {"overlong_dots", "\xc0\xae\xc0\xae/outside.txt"},
      {"overlong_dots_three_bytes", "\xe0\x80\xae\xe0\x80\xae/outside.txt"},
      {"overlong_slash", "..\xc0\xafoutside.txt"},
      {"invalid_utf8", "\xff\xfe.txt"},
      {"lone_surrogate", "\xed\xa0\x80.txt"},
      {"nul_inside", "a.txt\0.png"s},
      {"nul_alone", "\0"s},
      {"nul_then_parent", "\0/../outside.txt"s},
      {"newline", "a\nb.txt"},
      {"carriage_return", "a\rb.txt"},
      {"tab", "a\tb.txt"},
      {"delete_char", "a\x7f.txt"},
      {"c1_control", "\xc2\x85.txt"},
      {"right_to_left_mark", "a\u202e/txt.exe"},
      {"zero_width_space", "a\u200b.txt"},
      {"fullwidth_dots", "\uff0e\uff0e/outside.txt"},
      {"two_dot_leader", "\u2025/outside.txt"},
      {"one_dot_leaders", "\u2024\u2024/outside.txt"},
      {"small_full_stops", "\ufe52\ufe52/outside.txt"},
      {"ideographic_full_stops", "\u3002\u3002/outside.txt"},
      {"division_slash", "..\u2215outside.txt"},
      {"fullwidth_slash", "..\uff0foutside.txt"},
      {"fraction_slash", "..\u2044outside.txt"},
      {"fullwidth_backslash", "..\uff3coutside.txt"},
      {"long_name", repeated("a", 256)},
      {"long_path", repeated("a/", 600) + "x"},
      {"deep_path", repeated("a/", 70) + "x"},
      {"git_config", ".git/config"},
      {"git_hook", ".git/hooks/pre-commit"},
      {"git_upper_case", ".GIT/hooks/post-checkout"},
      {"nested_git", "packages/lib/.git/config"},
  };
}

}  // namespace tessary::agent::testing
