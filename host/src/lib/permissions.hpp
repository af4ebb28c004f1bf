// What the page of each window may ask of the host. Every bridge call is checked here first; whatever a
// window's set does not name is refused.
#pragma once

#include <string>
#include <string_view>

namespace tessary::permissions {

// True when the page in the window with this label may call the command.
bool allowed(std::string_view window_label, std::string_view command);

// The text a refused call gets back.
std::string refusal(std::string_view command);

}  // namespace tessary::permissions
