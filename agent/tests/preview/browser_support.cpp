#include "browser_support.hpp"

#include <cstdlib>

namespace tessary::agent::testing {

std::filesystem::path browser_program() {
  const char* chosen = std::getenv("TESSARY_TEST_BROWSER");
  return chosen != nullptr && *chosen != '\0' ? std::filesystem::path(chosen) : "/usr/bin/chromium";
}

}  // namespace tessary::agent::testing
