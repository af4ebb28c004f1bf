#pragma once

// A running hosted stand-in for the API's tests (the shared process fixture), with the calls written the way
// the tests read best: accounts signed in as a person would be, answers with their parsed body and error.

#include <gtest/gtest.h>

#include <string>

#include "standin_fixture.hpp"

namespace hosted::api::testing {

using Json = nlohmann::json;

struct Answer {
  int status = 0;
  Json body;         // parsed JSON, or null when the body is not JSON
  std::string text;  // the raw body
  // The error message of a refusal, or "" when there is none.
  std::string error() const {
    return body.is_object() && body.contains("error") && body["error"].is_string()
               ? body["error"].get<std::string>()
               : "";
  }
};

struct User {
  std::string id;
  std::string email;
  std::string token;
};

class ApiFixture : public ::testing::Test {
 protected:
  // An account with that e-mail, signed in; the same e-mail gives the same account.
  User sign_in(const std::string& email) {
    const hosted_test::Session session = standin_.sign_in(email);
    return {session.user_id, session.email, session.access_token};
  }
  void restart() { standin_.restart(); }

  Answer get(const std::string& path, const std::string& token = "") {
    return answer(standin_.get(path, token));
  }
  Answer post(const std::string& path, const Json& body, const std::string& token = "") {
    return answer(standin_.post(path, body, token));
  }
  Answer put(const std::string& path, const Json& body, const std::string& token = "") {
    return answer(standin_.put(path, body, token));
  }
  Answer patch(const std::string& path, const Json& body, const std::string& token = "") {
    return answer(standin_.patch(path, body, token));
  }
  Answer del(const std::string& path, const std::string& token = "") {
    return answer(standin_.del(path, token));
  }
  // A request with a raw body, for bodies that are not JSON.
  Answer send(const std::string& method, const std::string& path, const std::string& body,
              const std::string& token = "") {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return answer(standin_.request(method, path, body, "application/json", headers));
  }
  std::string base_url() const { return standin_.base(); }

 private:
  static Answer answer(const hosted_test::Reply& reply) { return {reply.status, reply.json, reply.body}; }

  hosted_test::Standin standin_;
};

}  // namespace hosted::api::testing
