/*
 * Runs one browser sign-in at a time and collects its result. `start` opens a loopback listener on
 * a free port and starts a timer thread. The listener's handler or the timer records the first
 * outcome in a shared Attempt. `result` reads that outcome, and `cancel` and the destructor tear
 * the attempt down. `mutex_` guards `attempt_` and `timer_`, while each Attempt's own mutex guards
 * its outcome and its `closing` flag.
 */
#include "models/account_signin.hpp"

#include <spdlog/spdlog.h>

#include "http/api.hpp"

namespace tessary::agent::runs {
namespace {

// The listener's route and the tail of `redirectTo` both use this path, so the two always match.
constexpr const char* kCallbackPath = "/auth/callback";
// An error description comes from the address bar; it is shown to a person, so only so much of it.
constexpr std::size_t kMaxReasonLength = 300;

// Takes `error_description` first and falls back to `error`. For example, a 500-byte description
// becomes its first 300 bytes plus an ellipsis.
std::string refusal_text(const LoopbackCallback::Params& query) {
  std::string why = LoopbackCallback::value(query, "error_description");
  if (why.empty()) why = LoopbackCallback::value(query, "error");
  if (why.size() > kMaxReasonLength) why = why.substr(0, kMaxReasonLength) + "…";
  return "The sign-in did not finish: " + why;
}

}  // namespace

struct AccountSignIn::Attempt {
  std::mutex mutex;
  std::condition_variable wake;
  bool closing = false;
  std::string status = "waiting";  // `waiting`, `done` or `error`
  std::string code;
  std::string error;
  // Last, so that it is gone (its handler ended) before the state the handler writes.
  std::unique_ptr<LoopbackCallback> loopback;

  // Keeps the first outcome only: the listener closes with it, but a second request may already be in.
  bool settle(std::string outcome, std::string code_, std::string error_) {
    std::lock_guard lock(mutex);
    // Whichever of the handler and the timer settles first wins; every later call returns false
    // and changes nothing.
    if (status != "waiting") return false;
    status = std::move(outcome);
    code = std::move(code_);
    error = std::move(error_);
    return true;
  }
};

AccountSignIn::AccountSignIn(std::chrono::steady_clock::duration patience) : patience_(patience) {}

AccountSignIn::~AccountSignIn() {
  std::lock_guard lock(mutex_);
  close_attempt();
}

// The caller holds `mutex_`. The flag is set under the attempt's mutex so the timer's wait
// predicate sees it, and the notify lets the timer end at once. Without it, the join below could
// block for the rest of `patience_`.
void AccountSignIn::close_attempt() {
  if (attempt_) {
    {
      std::lock_guard lock(attempt_->mutex);
      attempt_->closing = true;
    }
    attempt_->wake.notify_all();
    if (attempt_->loopback) attempt_->loopback->close();
  }
  if (timer_.joinable()) timer_.join();
  attempt_.reset();
}

Json AccountSignIn::start() {
  std::lock_guard lock(mutex_);
  // The earlier attempt is closed first, so at most one listener and one timer exist, and `timer_`
  // is free to take the new thread.
  close_attempt();
  auto attempt = std::make_shared<Attempt>();
  // The handler holds a raw pointer, because the Attempt owns the listener that owns the handler,
  // so a shared_ptr there would keep the Attempt alive forever. The field order keeps the pointer
  // valid while the handler can run.
  Attempt* raw = attempt.get();
  attempt->loopback =
      LoopbackCallback::open(0, kCallbackPath, [raw](const LoopbackCallback::Params& query) -> LoopbackPage {
        if (query.contains("error") || query.contains("error_description")) {
          raw->settle("error", "", refusal_text(query));
          return {
              200,
              sign_in_page("Sign-in failed", "The sign-in did not finish. Go back to Tessary to try again."),
              true};
        }
        const std::string code = LoopbackCallback::value(query, "code");
        if (code.empty()) {
          // Not the account service's redirect: the sign-in goes on waiting for it.
          return {400, sign_in_page("Nothing to sign in", "This page waits for a Tessary sign-in."), false};
        }
        raw->settle("done", code, "");
        return {200, sign_in_page("Signed in", "You can close this window and go back to Tessary."), true};
      });
  // Port 0 asks for any free port; a null listener means none could be had, and no attempt is
  // kept.
  if (!attempt->loopback)
    throw Error(ErrorKind::unavailable, "The sign-in cannot listen for the browser on this computer.");
  const auto port = attempt->loopback->port();
  // The thread holds its own shared_ptr to the Attempt. The deadline is fixed once, when the
  // sign-in starts.
  timer_ = std::thread([attempt, deadline = std::chrono::steady_clock::now() + patience_] {
    std::unique_lock wait_lock(attempt->mutex);
    // The predicate returns true only when `closing` was set, which means the attempt was closed
    // rather than timed out.
    if (attempt->wake.wait_until(wait_lock, deadline, [&] { return attempt->closing; })) return;
    // Settle takes this same non-recursive mutex, so it must be released first.
    wait_lock.unlock();
    if (attempt->settle("error", "", "The sign-in took too long. Start it again."))
      spdlog::info("the account sign-in gave up waiting for the browser");
    // The listener is closed whether or not this timeout was the outcome that counted.
    attempt->loopback->close();
  });
  attempt_ = std::move(attempt);
  return Json{{"redirectTo", "http://127.0.0.1:" + std::to_string(port) + kCallbackPath}};
}

// The shared_ptr is copied under `mutex_` and then read under the attempt's own lock only, so
// polling never waits behind `mutex_` for longer than the copy.
Json AccountSignIn::result() {
  std::shared_ptr<Attempt> attempt;
  {
    std::lock_guard lock(mutex_);
    attempt = attempt_;
  }
  if (!attempt) return Json{{"status", "idle"}};
  std::lock_guard lock(attempt->mutex);
  if (attempt->status == "done") return Json{{"status", "done"}, {"code", attempt->code}};
  if (attempt->status == "error") return Json{{"status", "error"}, {"error", attempt->error}};
  return Json{{"status", "waiting"}};
}

void AccountSignIn::cancel() {
  std::lock_guard lock(mutex_);
  close_attempt();
}

void add_account_signin_routes(Router& router, AccountSignIn& signin) {
  router.post("/account/signin/start",
              [&signin](const RouteRequest&, HttpResponse& res) { reply_json(res, signin.start()); });
  router.get("/account/signin/result",
             [&signin](const RouteRequest&, HttpResponse& res) { reply_json(res, signin.result()); });
  router.post("/account/signin/cancel", [&signin](const RouteRequest&, HttpResponse& res) {
    signin.cancel();
    // The attempt was just reset, so this answers {status: "idle"}.
    reply_json(res, signin.result());
  });
}

}  // namespace tessary::agent::runs
