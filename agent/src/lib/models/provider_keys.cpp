/*
 * Holds provider keys in one process-wide map, created on first use by keys() and guarded by a
 * single mutex, keyed by provider and base address joined with a newline. remember_provider_key
 * overwrites any earlier key for that slot and ignores empty keys; provider_key returns a copy of
 * the stored key, or nullopt when none was remembered.
 */
#include "models/provider_keys.hpp"

#include <map>
#include <mutex>

namespace tessary::agent::runs {

namespace {

struct Keys {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> by_provider;
};

Keys& keys() {
  static Keys instance;
  return instance;
}

std::string slot(std::string_view provider, std::string_view base_url) {
  return std::string(provider) + "\n" + std::string(base_url);
}

}  // namespace

void remember_provider_key(std::string_view provider, std::string_view base_url, std::string key) {
  if (key.empty()) return;
  Keys& all = keys();
  std::lock_guard lock(all.mutex);
  all.by_provider[slot(provider, base_url)] = std::move(key);
}

std::optional<std::string> provider_key(std::string_view provider, std::string_view base_url) {
  Keys& all = keys();
  std::lock_guard lock(all.mutex);
  const auto found = all.by_provider.find(slot(provider, base_url));
  if (found == all.by_provider.end()) return std::nullopt;
  return found->second;
}

}  // namespace tessary::agent::runs
