// Runs vault calls to their answers on a test's own loop, so that a test reads like a sequence of calls.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "main_loop.hpp"
#include "vault.hpp"

namespace tessary::testing {

// Runs one vault call to its answer on the test's loop.
class SyncVault {
 public:
  SyncVault(MainLoop& loop, Vault& vault) : loop_(loop), vault_(vault) {}

  std::optional<std::string> get(const std::string& name) {
    return wait([&](auto done) { vault_.get(name, done); });
  }
  std::optional<std::string> set(const std::string& name, const std::string& value) {
    return wait([&](auto done) { vault_.set(name, value, done); });
  }
  std::optional<std::string> remove(const std::string& name) {
    return wait([&](auto done) { vault_.remove(name, done); });
  }

 private:
  template <typename Start>
  std::optional<std::string> wait(Start start) {
    std::optional<std::optional<std::string>> answer;
    start([&answer](std::optional<std::string> value) { answer = std::move(value); });
    EXPECT_TRUE(loop_.run_until([&] { return answer.has_value(); })) << "the vault answers";
    return answer.value_or(std::nullopt);
  }

  MainLoop& loop_;
  Vault& vault_;
};

}  // namespace tessary::testing
