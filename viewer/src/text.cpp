/*
 * Text helpers for the format readers: percent decoding, ASCII case folding, trimming, splitting
 * lines into words, strict parsing of whole words as numbers, and turning untrusted text into a
 * short printable piece for error messages.
 */
#include "text.hpp"

#include <cerrno>
#include <cstdlib>

namespace tessary::viewer {
namespace {

constexpr std::size_t kShownChars = 60;
constexpr std::size_t kLongestNumber = 64;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string url_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a percent sign followed by two hex digits is decoded: "a%20b" becomes "a b", while "%4"
    // or "%zz" is kept as written.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  // Empty or all-whitespace input gives an empty view.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Runs of spaces or tabs produce no empty words.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<double> number(std::string_view word) {
  if (word.empty() || word.size() > kLongestNumber) return std::nullopt;
  // Copied because strtod needs a terminated string, and a view may run on into the next word.
  const std::string text(word);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // The whole word must be consumed: "1.5e3" parses, "1.5mm" does not.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> integer(std::string_view word) {
  // Twenty characters fit the longest 64-bit value, "-9223372036854775808"; values past that range
  // are refused through ERANGE.
  if (word.empty() || word.size() > 20) return std::nullopt;
  const std::string text(word);
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (end != text.c_str() + text.size() || errno == ERANGE) return std::nullopt;
  return value;
}

std::string shown(std::string_view text) {
  std::string out;
  for (const char c : text.substr(0, kShownChars)) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes become '?' so a file's contents cannot break a message across lines.
    out.push_back(byte < 0x20 || byte == 0x7f ? '?' : c);
  }
  if (text.size() > kShownChars) out += "…";
  return out;
}

}  // namespace tessary::viewer
