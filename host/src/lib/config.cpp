/*
 * Holds the deployment settings table and resolves it against the environment. A TESSARY_* value
 * is kept only when it is non-empty and, for an address setting, has an http(s) origin.
 * address_origin is the one gate for addresses, and content_security_policy reuses it to build
 * connect-src from the resolved map.
 */
#include "config.hpp"

#include <cstdlib>

namespace tessary::config {

const std::vector<Setting>& settings_table() {
  // Built once on first call and returned by reference afterwards.
  static const std::vector<Setting> table{
      {"hostedUrl", "TESSARY_HOSTED_URL", "https://tessary.dev", true},
      {"accountUrl", "TESSARY_ACCOUNT_URL", "https://auth.tessary.dev", true},
      {"accountKey", "TESSARY_ACCOUNT_KEY", "", false},
      {"analyticsUrl", "TESSARY_ANALYTICS_URL", "https://events.tessary.dev", true},
      {"analyticsKey", "TESSARY_ANALYTICS_KEY", "", false},
      {"projectKeyPrefix", "TESSARY_PROJECT_KEY_PREFIX", "tessary-project:", false},
      {"updateUrl", "TESSARY_UPDATE_URL", "https://download.tessary.dev/releases/latest.json", true},
      {"updatePublicKey", "TESSARY_UPDATE_PUBLIC_KEY", "", false},
      {"siteUrl", "TESSARY_SITE_URL", "https://tessary.dev", true},
      // Where the engines' own download pages are, for the links shown when one is missing.
      {"unityHubUrl", "TESSARY_UNITY_HUB_URL", "https://unity.com/download", true},
      {"unityCliUrl", "TESSARY_UNITY_CLI_URL", "https://unity.com/products/unity-cli", true},
      {"unrealUrl", "TESSARY_UNREAL_URL", "https://www.unrealengine.com/download", true},
  };
  return table;
}

Environment process_environment() {
  // getenv is read on every call, so a variable set after this returned is still seen.
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::string> address_origin(std::string_view address) {
  std::string_view scheme;
  if (address.starts_with("https://")) {
    scheme = "https://";
  } else if (address.starts_with("http://")) {
    scheme = "http://";
  } else {
    return std::nullopt;
  }
  std::string_view rest = address.substr(scheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User info (@), or any host character outside letters, digits, dot, dash, colon and brackets,
  // rejects the whole address.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  for (char c : authority) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return std::nullopt;
  }
  for (char c : rest) {
    // Spaces, control characters, semicolons, commas and quotes are refused anywhere after the
    // scheme, path included, since they would split sources or directives in the policy.
    if (c <= ' ' || c == ';' || c == ',' || c == '\'' || c == '"' || c == 0x7f) return std::nullopt;
  }
  return std::string(scheme) + std::string(authority);
}

std::map<std::string, std::string> resolve_settings(const Environment& env) {
  std::map<std::string, std::string> out;
  for (const Setting& s : settings_table()) {
    std::string value = s.fallback;
    if (auto given = env(s.env); given && !given->empty()) {
      if (!s.address || address_origin(*given)) value = *given;
    }
    out[s.key] = value;
  }
  return out;
}

std::string content_security_policy(const std::map<std::string, std::string>& settings) {
  // Missing keys and non-address values yield nothing, so they add no source.
  auto origin_of = [&](const char* key) -> std::optional<std::string> {
    auto it = settings.find(key);
    if (it == settings.end()) return std::nullopt;
    return address_origin(it->second);
  };

  std::string connect = "'self' ipc: http://ipc.localhost http://127.0.0.1:*";
  if (auto account = origin_of("accountUrl")) {
    // The account service is reached over HTTPS and its realtime channel over secure web sockets.
    std::string host = account->substr(account->find("://") + 3);
    bool secure = account->starts_with("https://");
    connect += " " + *account + (secure ? " wss://" : " ws://") + host;
  }
  for (const char* key : {"hostedUrl", "analyticsUrl"}) {
    if (auto origin = origin_of(key)) connect += " " + *origin;
  }

  return "default-src 'self'; "
         "frame-src http://127.0.0.1:*; "
         "connect-src " +
         connect +
         "; "
         "script-src 'self' 'wasm-unsafe-eval'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob: https:; "
         "media-src 'self' blob:; "
         "font-src 'self' data:";
}

}  // namespace tessary::config
