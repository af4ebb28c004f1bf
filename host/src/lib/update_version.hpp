// Release version numbers: reading them from a manifest or a setting, and ordering them. Pure, no I/O.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::update {

// A version number: dot-separated numeric parts (missing parts count as 0), an optional pre-release after "-"
// that makes it older than its release, and build metadata after "+" that is ignored. A leading "v" is
// allowed.
class Version {
 public:
  static std::optional<Version> parse(std::string_view text);
  friend std::weak_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }

 private:
  std::vector<std::uint64_t> numbers_;
  std::vector<std::string> pre_release_;
};

// The text without the blanks around it; manifests and settings are written by hand.
std::string_view trim(std::string_view text);

}  // namespace tessary::update
