#include "vault.hpp"

#include <nlohmann/json.hpp>

#include "log.hpp"

namespace tessary {

namespace vault {

std::string serialise(const std::map<std::string, std::string>& secrets) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : secrets) object[name] = value;
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

std::variant<std::map<std::string, std::string>, std::string> parse(const std::string& text) {
  nlohmann::json object;
  try {
    object = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return std::string(e.what());
  }
  if (!object.is_object()) return std::string("the item does not hold a JSON object");
  std::map<std::string, std::string> secrets;
  for (const auto& [name, value] : object.items()) {
    if (!value.is_string()) return "the value of \"" + name + "\" is not text";
    secrets[name] = value.get<std::string>();
  }
  return secrets;
}

}  // namespace
}  // namespace vault

std::variant<std::map<std::string, std::string>*, std::string> Vault::open() {
  if (std::holds_alternative<vault::NotLoaded>(state_)) {
    auto read = store_->read();
    if (auto* error = std::get_if<Store::Error>(&read)) {
      state_ = vault::Failed{error->message};
    } else if (std::holds_alternative<Store::Nothing>(read)) {
      state_ = vault::Loaded{};
    } else {
      auto parsed = vault::parse(std::get<Store::Text>(read).value);
      if (auto* secrets = std::get_if<std::map<std::string, std::string>>(&parsed)) {
        state_ = vault::Loaded{std::move(*secrets)};
      } else {
        state_ = vault::Failed{"the stored item is not readable (" + std::get<std::string>(parsed) + ")"};
      }
    }
    // Only the load can fail the vault, and it happens once per process, so this warning does too.
    if (auto* failed = std::get_if<vault::Failed>(&state_)) {
      log::vault()->warn("keychain not available, running without stored sign-ins: {}", failed->message);
    }
  }
  if (auto* failed = std::get_if<vault::Failed>(&state_)) {
    return "Tessary could not open its keychain item, so nothing can be saved (" + failed->message +
           "). Restart Tessary and choose Always Allow.";
  }
  return &std::get<vault::Loaded>(state_).secrets;
}

std::optional<std::string> Vault::commit(std::map<std::string, std::string> next) {
  // The keychain first, the cache after: memory and keychain stay equal after every command.
  if (auto error = store_->write(vault::serialise(next))) return error;
  std::get<vault::Loaded>(state_).secrets = std::move(next);
  return std::nullopt;
}

std::optional<std::string> Vault::get(const std::string& name) {
  std::lock_guard guard(lock_);
  auto opened = open();
  auto* secrets = std::get_if<std::map<std::string, std::string>*>(&opened);
  if (!secrets) return std::nullopt;
  auto it = (*secrets)->find(name);
  if (it == (*secrets)->end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Vault::set(const std::string& name, const std::string& value) {
  std::lock_guard guard(lock_);
  auto opened = open();
  if (auto* error = std::get_if<std::string>(&opened)) return *error;
  const auto& secrets = *std::get<std::map<std::string, std::string>*>(opened);
  if (auto it = secrets.find(name); it != secrets.end() && it->second == value) return std::nullopt;
  auto next = secrets;
  next[name] = value;
  return commit(std::move(next));
}

std::optional<std::string> Vault::remove(const std::string& name) {
  std::lock_guard guard(lock_);
  auto opened = open();
  if (auto* error = std::get_if<std::string>(&opened)) return *error;
  const auto& secrets = *std::get<std::map<std::string, std::string>*>(opened);
  if (!secrets.contains(name)) return std::nullopt;
  auto next = secrets;
  next.erase(name);
  return commit(std::move(next));
}

}  // namespace tessary
