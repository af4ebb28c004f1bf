#pragma once

// Every JSON text the service reads comes from somewhere it does not control: a request, a model's reply, a
// file in a project or in its own state folder that anything may have written. nlohmann's parser itself does
// not recurse, but copying, comparing, printing and destroying a parsed value do, so a value nested a hundred
// thousand levels deep would overflow the stack long after it was read. Texts that nest deeper than
// kMaxJsonDepth are therefore refused before they are parsed; nothing the service exchanges comes near it.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace tessary::agent {

inline constexpr int kMaxJsonDepth = 64;

// Whether `text` opens more than `limit` arrays and objects inside one another. A linear scan that skips
// strings (with their escapes); it does not check that the text is JSON.
inline bool nests_deeper_than(std::string_view text, int limit = kMaxJsonDepth) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

// Like `JsonType::parse(text, nullptr, false)`: the value, or a discarded value when the text is not JSON or
// nests deeper than kMaxJsonDepth.
template <typename JsonType = nlohmann::ordered_json>
JsonType parse_json(std::string_view text) {
  if (nests_deeper_than(text)) return JsonType(JsonType::value_t::discarded);
  return JsonType::parse(text, nullptr, false);
}

}  // namespace tessary::agent
