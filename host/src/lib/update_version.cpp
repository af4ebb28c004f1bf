/*
 * Parses version text into numeric parts and pre-release identifiers, and orders two versions.
 * parse trims the text, drops one leading v, and checks and discards build metadata after '+'. It
 * then splits off the pre-release after the first '-' and requires every dot part before it to be
 * digits that fit in 64 bits.
 */
#include "update_version.hpp"

#include <algorithm>
#include <charconv>

namespace tessary::update {
namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find(separator, start);
    // When no separator remains, end is npos and substr clamps, so the last part runs to the end;
    // empty text or adjacent separators give empty parts, which every caller rejects.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Pre-release identifiers: numbers compare as numbers and before words; words compare as ASCII text.
std::weak_ordering compare_identifiers(std::string_view a, std::string_view b) {
  bool a_number = all_digits(a);
  bool b_number = all_digits(b);
  if (a_number && b_number) {
    // Leading zeros are stripped, so numbers of any length compare by digit count and then by text
    // without overflow: "007" against "10" becomes "7" against "10", and the shorter is less.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_number != b_number) return a_number ? std::weak_ordering::less : std::weak_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
  const char* space = " \t\r\n";
  std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  // find_last_not_of cannot return npos here because a non-blank was already found.
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::optional<Version> Version::parse(std::string_view text) {
  text = trim(text);
  if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
  // Metadata is cut off before the dash is searched for, so the '-' in "1.0+build-5" is not read
  // as a pre-release.
  if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (std::string_view part : split(text.substr(plus + 1), '.')) {
      if (!identifier(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  Version out;
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (std::string_view part : split(text.substr(dash + 1), '.')) {
      if (!identifier(part)) return std::nullopt;
      out.pre_release_.emplace_back(part);
    }
  }
  // With no dash, substr(0, npos) keeps the whole text; an empty core such as "-rc" yields one
  // empty part and fails.
  for (std::string_view part : split(text.substr(0, dash), '.')) {
    std::uint64_t number = 0;
    if (!all_digits(part)) return std::nullopt;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    out.numbers_.push_back(number);
  }
  return out;
}

std::weak_ordering operator<=>(const Version& a, const Version& b) {
  std::size_t parts = std::max(a.numbers_.size(), b.numbers_.size());
  for (std::size_t i = 0; i < parts; ++i) {
    // Missing parts count as 0, so 1.2 equals 1.2.0 when neither has a pre-release.
    std::uint64_t x = i < a.numbers_.size() ? a.numbers_[i] : 0;
    std::uint64_t y = i < b.numbers_.size() ? b.numbers_[i] : 0;
    if (x != y) return x <=> y;
  }
  if (a.pre_release_.empty() != b.pre_release_.empty()) {
    // A release ranks above its pre-releases: 2.0.0 is greater than 2.0.0-rc.1.
    return a.pre_release_.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  std::size_t common = std::min(a.pre_release_.size(), b.pre_release_.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifiers(a.pre_release_[i], b.pre_release_[i]); order != 0) return order;
  }
  // When the shared identifiers are equal, the longer list wins: 1.0-alpha is less than
  // 1.0-alpha.1.
  return a.pre_release_.size() <=> b.pre_release_.size();
}

}  // namespace tessary::update
