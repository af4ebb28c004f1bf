// Opens addresses in the system's handler and reveals files in the file manager.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tessary::opener {

// Nothing when the address may be opened (http, https, mailto or tel), else why not.
std::optional<std::string> refuse(const std::string& address);

// Nothing on success, else the error text.
std::optional<std::string> open_address(const std::string& address);

// Nothing on success, else the error text.
using RevealDone = std::function<void(std::optional<std::string>)>;

// Shows the file selected in the file manager, or opens its folder where no file manager offers that. The
// file manager is asked without waiting for it on the main loop; `done` runs there when it is settled.
void reveal(const std::string& path, RevealDone done);

}  // namespace tessary::opener
