#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "agent_process.hpp"
#include "temp_dir.hpp"

namespace tessary::agent::testing {

// A reply as a suite compares it: its status (-1 when none came) and its body as JSON (discarded when it is
// not JSON). `J` is the JSON type the suite compares with (plain or ordered).
template <class J>
struct ReplyOf {
  int status = -1;
  J body;
};

template <class J>
ReplyOf<J> reply_of(const httplib::Result& result) {
  ReplyOf<J> reply;
  if (!result) return reply;
  reply.status = result->status;
  reply.body = J::parse(result->body, nullptr, false);
  return reply;
}

// The real service on a port of its own, with a fresh home (and XDG folders) in a temporary folder and
// nothing of the runner's environment. A suite prepares `env_` (templates, a projects folder, …) in its
// SetUp, then calls `ASSERT_NO_FATAL_FAILURE(start())`.
class ServiceFixture : public ::testing::Test {
 protected:
  // Starts the service with `env_`, ending the one before if any; fails fatally when it does not come up.
  void start();

  // Sends the token on every request, as the client does.
  httplib::Client& client() { return *client_; }
  // Sends no token: for what a stranger gets, and for requests that carry their own Authorization (two
  // would be a different request).
  httplib::Client& bare_client() { return *bare_client_; }
  std::uint16_t port() const { return port_; }

  // A request of any method with a JSON body (none for GET), with the token.
  httplib::Result send(const std::string& method, const std::string& path, const std::string& body = "");

  // Makes a project from a template and returns its record; an empty object, and a test failure, when the
  // service refuses.
  nlohmann::json create_project(const std::string& name, const std::string& template_id);

  TempDir dir_;
  std::filesystem::path templates_ = dir_.path() / "templates";
  Env env_ = isolated_env(dir_.path());
  std::optional<AgentProcess> agent_;

 private:
  std::optional<httplib::Client> client_;
  std::optional<httplib::Client> bare_client_;
  std::uint16_t port_ = 0;
};

}  // namespace tessary::agent::testing
