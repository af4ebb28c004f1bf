// What the page of each window may ask of the host. Every bridge call is checked here first; whatever a
// window's set does not name is refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessary::permissions {

// True when the page in the window with this label may call the command.
bool allowed(std::string_view window_label, std::string_view command);

// The page may start only the shipped agent, and only as `--port <decimal number>`.
bool child_command_allowed(std::string_view program, const std::vector<std::string>& args,
                           std::string_view shipped_agent);

// The text a refused call gets back.
std::string refusal(std::string_view command);

}  // namespace tessary::permissions
