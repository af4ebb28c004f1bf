#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessary::agent::runs {

// The keys of model providers the service has seen in run requests, kept in this process's memory only
// (never logged, never written), so that the provider's model list can be fetched with the same key. The
// newest key for a provider (and base address) wins; nothing survives a restart.
void remember_provider_key(std::string_view provider, std::string_view base_url, std::string key);
std::optional<std::string> provider_key(std::string_view provider, std::string_view base_url);

}  // namespace tessary::agent::runs
