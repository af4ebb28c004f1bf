#pragma once

#include <string>
#include <string_view>

namespace tessary::agent {

// What counts as white space around a text the user or a model wrote.
inline constexpr std::string_view kWhiteSpace = " \t\r\n\f\v";
// Around an HTTP header value or one of its parts only spaces and tabs are optional.
inline constexpr std::string_view kHttpSpace = " \t";

// `text` without the characters of `chars` at either end.
constexpr std::string_view trim(std::string_view text, std::string_view chars = kWhiteSpace) {
  const auto first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

inline std::string trimmed(std::string_view text, std::string_view chars = kWhiteSpace) {
  return std::string(trim(text, chars));
}

}  // namespace tessary::agent
