/*
 * Turns free-form project names into stored names and folder names, and makes random project ids.
 * Both name functions first split the text into UTF-8 characters with characters().
 * clean_project_name then collapses white space and enforces a character limit, while
 * folder_name_for swaps unsafe single-byte characters for "-" and cuts by bytes. The unique_*
 * functions retry until the caller's `taken` predicate answers false, so they are only as unique
 * as that predicate.
 */
#include "projects/project_names.hpp"

#include <sodium.h>

#include "http/api.hpp"
#include "util/secure.hpp"
#include "util/text.hpp"

namespace tessary::agent {
namespace {

// A letter then seven of 36 characters, so 26 × 36^7 possible ids.
constexpr std::size_t kIdLength = 8;
// A cap in bytes, not characters: a name in a multi-byte script keeps fewer characters than one in
// ASCII.
constexpr std::size_t kMaxFolderBytes = 60;

// Length of the UTF-8 sequence that starts with `lead`, or 0 when `lead` cannot start one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xc0 and 0xc1 are left out because they could only start an overlong two-byte form, and 0xf5
  // and up would go past U+10FFFF; continuation bytes 0x80–0xbf fall through to 0.
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

// Splits valid UTF-8 into its characters; nothing when the text is not valid UTF-8.
std::optional<std::vector<std::string_view>> characters(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[i]));
    if (length == 0 || i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return std::nullopt;
    }
    out.push_back(text.substr(i, length));
    i += length;
  }
  return out;
}

bool is_space_or_control(std::string_view c) {
  // The multi-byte characters counted as space are no-break space, line and paragraph separators,
  // and next line; every other multi-byte character is kept.
  if (c.size() != 1) return c == "\u00a0" || c == "\u2028" || c == "\u2029" || c == "\u0085";
  const unsigned char b = static_cast<unsigned char>(c[0]);
  return b <= ' ' || b == 0x7f;
}

bool folder_safe(std::string_view c) {
  if (c.size() > 1) return true;  // letters of other scripts read fine in every file manager
  const char b = c[0];
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == ' ' || b == '-' ||
         b == '_' || b == '.' || b == '(' || b == ')' || b == ',' || b == '+';
}

}  // namespace

std::string new_project_id() {
  ensure_sodium();
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string id;
  // A letter first, so that an id never reads as a number.
  id.push_back(kLetters[randombytes_uniform(26)]);
  while (id.size() < kIdLength) id.push_back(kAlphabet[randombytes_uniform(36)]);
  return id;
}

bool is_project_id(std::string_view text) {
  // Accepts more than new_project_id makes ("-", "_", up to 64 characters), but never upper case,
  // dots or slashes.
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  }
  return true;
}

std::string unique_project_id(const std::function<bool(const std::string&)>& taken) {
  for (;;) {
    std::string id = new_project_id();
    if (!taken(id)) return id;
  }
}

std::string clean_project_name(std::string_view name) {
  const auto chars = characters(name);
  if (!chars) throw Error(ErrorKind::invalid, "The project name is not readable text (it is not UTF-8).");
  std::string out;
  std::size_t count = 0;
  bool pending_space = false;
  for (const std::string_view c : *chars) {
    if (is_space_or_control(c)) {
      // A run of spaces or controls becomes one pending space, and only after something was kept,
      // so leading white space is dropped. Trailing white space is never flushed, because the
      // space is written only before the next kept character. Example: "  a\t\n b " gives "a b"
      // with count 3.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      ++count;
      pending_space = false;
    }
    out.append(c);
    ++count;
  }
  // The limit counts characters of the cleaned text, inserted spaces included, so padding that was
  // collapsed does not count against it.
  if (count > kMaxProjectNameChars) {
    throw Error(ErrorKind::invalid, "The project name is too long: at most " +
                                        std::to_string(kMaxProjectNameChars) + " characters, please.");
  }
  return out.empty() ? "Untitled" : out;
}

std::string folder_name_for(std::string_view project_name) {
  const auto chars = characters(project_name);
  std::string out;
  if (chars) {
    for (const std::string_view c : *chars) {
      const bool safe = folder_safe(c);
      // An unsafe character at the start, or one right after a "-", adds nothing. Example: "My
      // app: v2!" builds "My app- v2-", and the trim leaves "My app- v2".
      if (!safe && (out.empty() || out.back() == '-')) continue;  // no runs of "-"
      // Stops at the first character that would pass 60 bytes, so a multi-byte character is never
      // split and nothing after it is tried.
      if (out.size() + c.size() > kMaxFolderBytes) break;
      if (safe) {
        out.append(c);
      } else {
        out.push_back('-');
      }
    }
  }
  // No hidden folders, and nothing that trails off in a separator.
  const std::string_view kept = trim(out, " .-");
  if (kept.empty()) return "Untitled";
  return std::string(kept);
}

std::string unique_folder_name(const std::string& base,
                               const std::function<bool(const std::string&)>& taken) {
  if (!taken(base)) return base;
  for (int n = 2;; ++n) {
    std::string candidate = base + " " + std::to_string(n);
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace tessary::agent
