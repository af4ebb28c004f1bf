// The vault's store in the desktop's keychain (the Secret Service): one item with the attributes
// service = the application identifier and account = "vault". Every call is asynchronous on the main loop;
// the vault puts the deadline on it.
#pragma once

#include <string>

#include "vault.hpp"

namespace tessary {

class Keychain final : public Store {
 public:
  explicit Keychain(std::string service, std::string account = "vault")
      : service_(std::move(service)), account_(std::move(account)) {}

  void read(GCancellable* cancel, ReadDone done) override;
  void write(const std::string& text, GCancellable* cancel, WriteDone done) override;

 private:
  std::string service_;
  std::string account_;
};

}  // namespace tessary
