// The vault's store in the desktop's keychain (the Secret Service): one item with the attributes
// service = the application identifier and account = "vault".
#pragma once

#include <chrono>
#include <string>

#include "vault.hpp"

namespace tessary {

class Keychain final : public Store {
 public:
  // A keychain that does not answer within the deadline counts as failed, so that a hung service can
  // never freeze the window for long.
  explicit Keychain(std::string service, std::string account = "vault",
                    std::chrono::milliseconds deadline = std::chrono::seconds(5))
      : service_(std::move(service)), account_(std::move(account)), deadline_(deadline) {}

  ReadResult read() override;
  std::optional<std::string> write(const std::string& text) override;

 private:
  std::string service_;
  std::string account_;
  std::chrono::milliseconds deadline_;
};

}  // namespace tessary
