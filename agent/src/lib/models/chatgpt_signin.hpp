#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "http/router.hpp"
#include "llm/model_client.hpp"
#include "models/loopback_callback.hpp"
#include "runs/engine.hpp"

namespace tessary::agent::runs {

// Where ChatGPT's sign-in lives, and who the service is to it.
struct ChatGptIssuer {
  std::string address = "https://auth.openai.com";  // TESSARY_OPENAI_ISSUER
  std::string client_id = "app_EMoamEEZ73f0CkXaXp7hrann";
  // The loopback port the browser comes back to; 0: any free port (tests). TESSARY_OPENAI_REDIRECT_PORT.
  std::uint16_t redirect_port = 1455;
  // Where a signed-in plan is used: the Responses API of ChatGPT's backend. TESSARY_CHATGPT_BACKEND.
  std::string backend = "https://chatgpt.com/backend-api/codex";
};

// The session of a ChatGPT subscription, kept by the service in `<state>/auth/openai-codex.json` (mode 0600,
// written whole): the issuer it came from, the access, refresh and id tokens, when the access token
// expires, and the account's e-mail. The tokens never leave the service but to the issuer and the provider.
//
// Reads the session and, when its access token has expired (or is about to), refreshes it at the issuer
// that gave it and keeps the new one. Nothing when there is no session or the issuer ended it (then the
// session is forgotten). Error unavailable when the issuer cannot be reached. Any thread.
std::optional<std::string> chatgpt_access_token(const std::filesystem::path& state_dir);

// The session as an endpoint of provider `openai-codex` at `backend`: its access token, as
// chatgpt_access_token gives it, and the headers ChatGPT's backend wants beside it (the account the plan
// belongs to, from the id token's claims). Nothing when signed out; Error unavailable as above.
std::optional<llm::Endpoint> chatgpt_endpoint(const std::filesystem::path& state_dir,
                                              const std::string& backend);

// The sign-in itself, one at a time: OAuth authorization code with PKCE through the user's browser and a
// loopback redirect, or the device-code method (the user types a short code on the issuer's page).
// Every member may be called from any thread; the flow runs on a thread of its own.
class ChatGptSignIn {
 public:
  ChatGptSignIn(std::filesystem::path state_dir, ChatGptIssuer issuer);
  ~ChatGptSignIn();  // stops a running flow
  ChatGptSignIn(const ChatGptSignIn&) = delete;
  ChatGptSignIn& operator=(const ChatGptSignIn&) = delete;

  // {loggedIn, email?, flow?: {method, status: `waiting` or `error`, url?, verificationUri?, userCode?,
  // error?}}. A flow that ended with a session is no longer shown.
  Json status();
  // Starts a flow (`browser` or `device_code`), replacing one that runs. Error invalid for another method,
  // unavailable when the issuer cannot be reached.
  Json login(const std::string& method);
  // Finishes a browser flow with the code the issuer's page showed, or the whole address it sent the browser
  // to. Error conflict when no browser flow waits.
  Json code(const std::string& text);
  void cancel();
  // Forgets the session (and stops a flow).
  void logout();

 private:
  struct Flow;

  void stop_flow();
  // Exchanges an authorization code of `flow`; records the outcome in it.
  void finish_browser(Flow& flow, const std::string& code, const std::string& state);
  void poll_device(std::shared_ptr<Flow> flow);

  const std::filesystem::path state_dir_;
  const ChatGptIssuer issuer_;
  std::mutex mutex_;
  std::shared_ptr<Flow> flow_;
  std::thread thread_;  // the device poll
};

// ChatGPT sign-in for provider `openai-codex`:
//
//   GET  /auth/{provider}            → status
//   POST /auth/{provider}/login      {method}  → status
//   POST /auth/{provider}/code       {code}    → status
//   POST /auth/{provider}/cancel               → status
//   POST /auth/{provider}/logout               → status
//
// Another provider is 404: only the ChatGPT subscription signs in here.
void add_chatgpt_signin_routes(Router& router, ChatGptSignIn& signin);

}  // namespace tessary::agent::runs
