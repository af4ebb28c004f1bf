#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "http/api.hpp"
#include "http/router.hpp"
#include "models/loopback_callback.hpp"

namespace tessary::agent::runs {

// The browser's way back from a Tessary account sign-in. The client starts the sign-in at the account
// service with the loopback address this hands out; the account service's last redirect brings the
// browser there with an authorization code (or an OAuth error), which the client then collects and
// exchanges itself: the service never sees a session. One sign-in at a time; every member may be called
// from any thread.
class AccountSignIn {
 public:
  // `patience`: how long a listener waits for the browser before it gives up (tests shorten it).
  explicit AccountSignIn(std::chrono::steady_clock::duration patience = std::chrono::minutes(10));
  ~AccountSignIn();  // closes a waiting listener
  AccountSignIn(const AccountSignIn&) = delete;
  AccountSignIn& operator=(const AccountSignIn&) = delete;

  // Opens a listener on a free loopback port, closing the one of an earlier sign-in, and answers
  // {redirectTo: "http://127.0.0.1:P/auth/callback"}. Error unavailable when no port can be had.
  Json start();
  // {status: "waiting"}, {status: "done", code}, {status: "error", error} (words for a person), or
  // {status: "idle"} when no sign-in was started or it was cancelled.
  Json result();
  // Ends a sign-in under way (its listener closes) and forgets its outcome.
  void cancel();

 private:
  struct Attempt;

  void close_attempt();

  const std::chrono::steady_clock::duration patience_;
  std::mutex mutex_;
  std::shared_ptr<Attempt> attempt_;
  std::thread timer_;  // the attempt's: gives up on the browser after `patience_`
};

// The account sign-in's loopback:
//
//   POST /account/signin/start    → {redirectTo}
//   GET  /account/signin/result   → {status, code?, error?}
//   POST /account/signin/cancel   → {status: "idle"}
void add_account_signin_routes(Router& router, AccountSignIn& signin);

}  // namespace tessary::agent::runs
