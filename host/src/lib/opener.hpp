// Opens addresses in the system's handler and reveals files in the file manager.
#pragma once

#include <optional>
#include <string>

namespace tessary::opener {

// Nothing when the address may be opened (http, https, mailto or tel), else why not.
std::optional<std::string> refuse(const std::string& address);

// Nothing on success, else the error text.
std::optional<std::string> open_address(const std::string& address);

// Shows the file selected in the file manager, or opens its folder where no file manager offers that.
std::optional<std::string> reveal(const std::string& path);

}  // namespace tessary::opener
