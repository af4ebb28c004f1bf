#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessary::agent::runs {

// A unified diff of two texts ("@@ -1,3 +1,4 @@" hunks with three lines of context, lines starting with " ",
// "-" or "+"), without file headers; at most `max_lines` lines, then a line saying how many were left out.
// Empty when the texts are equal.
std::string unified_diff(std::string_view before, std::string_view after, std::size_t max_lines = 200);

}  // namespace tessary::agent::runs
