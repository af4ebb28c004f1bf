/*
 * Launches the agent service as a child process with the suite's environment and waits for the
 * port it reports. It then builds two loopback clients on that port with kPatience timeouts; only
 * one of them sends the bearer token. send routes any method name through the token client, and
 * create_project builds on send.
 */
#include "service_fixture.hpp"

#include <vector>

namespace tessary::agent::testing {

void ServiceFixture::start() {
  // The clients go first, then the previous process, so no client is left pointing at a port the
  // old process held.
  client_.reset();
  bare_client_.reset();
  agent_.reset();
  agent_.emplace(std::vector<std::string>{"--port", "0"}, env_);
  const auto port = agent_->wait_ready();
  // A fatal assertion here only returns from start(), which is why suites wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(port) << "no ready line; stderr: " << agent_->err();
  port_ = *port;
  for (auto* client : {&client_, &bare_client_}) {
    client->emplace("127.0.0.1", port_);
    (*client)->set_connection_timeout(kPatience);
    (*client)->set_read_timeout(kPatience);
  }
  client_->set_bearer_token_auth(kToken);
}

httplib::Result ServiceFixture::send(const std::string& method, const std::string& path,
                                     const std::string& body) {
  if (method == "GET") return client_->Get(path);
  if (method == "POST") return client_->Post(path, body, "application/json");
  if (method == "PUT") return client_->Put(path, body, "application/json");
  if (method == "PATCH") return client_->Patch(path, body, "application/json");
  if (method == "DELETE") return client_->Delete(path, body, "application/json");
  ADD_FAILURE() << "no such method in the tests: " << method;
  // A result with no response, so callers' checks see "no reply" rather than crashing.
  return httplib::Result(nullptr, httplib::Error::Unknown);
}

nlohmann::json ServiceFixture::create_project(const std::string& name, const std::string& template_id) {
  const auto created =
      send("POST", "/projects", nlohmann::json{{"name", name}, {"template", template_id}}.dump());
  EXPECT_TRUE(created && created->status == 201) << (created ? created->body : "no reply");
  if (!created || created->status != 201) return nlohmann::json::object();
  // Parsing without exceptions: a non-JSON body comes back as a discarded value, not a throw.
  return nlohmann::json::parse(created->body, nullptr, false);
}

}  // namespace tessary::agent::testing
