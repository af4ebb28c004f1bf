// Links of our own scheme (tessary://…): registration with the desktop, recognising them among
// command-line arguments, and the safe form in which they are logged.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::deep_link {

// True when the text is a link of one of our registered schemes.
bool is_ours(std::string_view text);

// The links among command-line arguments, in order.
std::vector<std::string> links_in(const std::vector<std::string>& args);

// scheme + "://" + host + path; the query and the fragment are left out because they can carry one-time
// codes.
std::string loggable(std::string_view link);

// Makes the desktop open our schemes with this executable: a desktop entry in
// $XDG_DATA_HOME/applications and the default handler in mimeapps.list. The helper programs run on the main
// loop without being waited for there. Stops at the first scheme that fails; `done` (if any) gets the error
// text, or nothing on success.
void register_schemes(const std::filesystem::path& executable,
                      std::function<void(std::optional<std::string>)> done = {});

// The desktop entry's text, exposed for tests.
std::string desktop_entry(const std::filesystem::path& executable);

}  // namespace tessary::deep_link
