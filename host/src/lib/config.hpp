// What the host carries inside its executable: identity, the window, the deployment settings (overridable
// at launch by TESSARY_* variables), the page's content security policy and the deep-link scheme.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::config {

inline constexpr const char* kProductName = "Tessary";
inline constexpr const char* kVersion = "0.15.4";
inline constexpr const char* kIdentifier = "dev.tessary.desktop";

inline constexpr const char* kWindowLabel = "main";
inline constexpr const char* kWindowTitle = "Tessary";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 820;
inline constexpr const char* kBackground = "#0c0a1a";

// The page is served from this scheme and host; the top-level document never leaves it.
inline constexpr const char* kPageScheme = "app";
inline constexpr const char* kPageOrigin = "app://localhost";

// Schemes registered with the desktop as ours.
inline const std::vector<std::string> kDeepLinkSchemes{"tessary"};

inline constexpr const char* kAgentExecutable = "tessary-agent";
inline constexpr const char* kTemplatesFolder = "templates";

struct Setting {
  const char* key;       // name the page sees
  const char* env;       // launch-time override
  const char* fallback;  // compiled-in value
  bool address;          // must be an http(s) address
};

// Deployment settings with their compiled-in values.
const std::vector<Setting>& settings_table();

using Environment = std::function<std::optional<std::string>(const char*)>;
Environment process_environment();

// The settings in effect: compiled-in values replaced by non-empty TESSARY_* variables. A variable that
// should hold an address but does not is ignored (the compiled-in value stays), so that nothing odd can end
// up in the content security policy.
std::map<std::string, std::string> resolve_settings(const Environment& env);

// The origin ("scheme://host[:port]") of an http(s) address, or nothing when it is not one.
std::optional<std::string> address_origin(std::string_view address);

// The content security policy sent with every page.
std::string content_security_policy(const std::map<std::string, std::string>& settings);

}  // namespace tessary::config
