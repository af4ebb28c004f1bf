// The secret vault: every secret of the application as one JSON object in a single keychain item, read
// once, answered from memory, and rewritten whole on every change.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace tessary {

// Where the vault keeps its text. `read` yields the text, nothing when there is no item yet, or an error.
class Store {
 public:
  struct Text {
    std::string value;
  };
  struct Nothing {};
  struct Error {
    std::string message;
  };
  using ReadResult = std::variant<Text, Nothing, Error>;

  virtual ~Store() = default;
  virtual ReadResult read() = 0;
  // Replaces the stored text; an error text on failure.
  virtual std::optional<std::string> write(const std::string& text) = 0;
};

namespace vault {

struct NotLoaded {};
struct Loaded {
  std::map<std::string, std::string> secrets;
};
struct Failed {
  std::string message;
};
using State = std::variant<NotLoaded, Loaded, Failed>;

// The stored form: compact JSON, names in ascending byte order, every value a string.
std::string serialise(const std::map<std::string, std::string>& secrets);

}  // namespace vault

class Vault {
 public:
  explicit Vault(std::unique_ptr<Store> store) : store_(std::move(store)) {}

  // The value, or nothing when the name is absent or the keychain could not be opened.
  std::optional<std::string> get(const std::string& name);
  // Nothing on success, else the error text.
  std::optional<std::string> set(const std::string& name, const std::string& value);
  std::optional<std::string> remove(const std::string& name);

 private:
  // With the lock held: loads the item on first use. The map, or the error text when the vault failed.
  std::variant<std::map<std::string, std::string>*, std::string> open();
  std::optional<std::string> commit(std::map<std::string, std::string> next);

  std::mutex lock_;
  std::unique_ptr<Store> store_;
  vault::State state_ = vault::NotLoaded{};
};

}  // namespace tessary
