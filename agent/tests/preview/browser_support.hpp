#pragma once

#include <filesystem>

namespace tessary::agent::testing {

// The Chromium the browser tests drive: TESSARY_TEST_BROWSER, else the system's.
std::filesystem::path browser_program();

}  // namespace tessary::agent::testing
