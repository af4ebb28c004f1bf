#pragma once

// Small text helpers shared by the readers of text formats (OBJ, MTL, ASCII STL, PCD headers, 3MF).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::viewer {

std::string url_decoded(std::string_view text);
std::string lower(std::string_view text);
std::string_view trimmed(std::string_view text);
// Words separated by spaces and tabs.
std::vector<std::string_view> words(std::string_view line);
// Calls `each` with every line, without its line break ("\n", "\r\n" or "\r").
template <typename F>
void for_each_line(std::string_view text, F&& each) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    each(text.substr(start, end - start));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
}
// A whole word as a number; nullopt when it is not one (trailing text included).
std::optional<double> number(std::string_view word);
std::optional<std::int64_t> integer(std::string_view word);
// A piece of untrusted text as it may appear in a message: printable and short.
std::string shown(std::string_view text);

}  // namespace tessary::viewer
