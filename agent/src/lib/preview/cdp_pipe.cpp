/*
 * Runs a headless browser and talks to it in the DevTools protocol over a socket pair passed to it
 * as fds 3 and 4, with a temporary profile folder for each instance. Two threads run beside the
 * caller: one waits for the process to end, the other reads NUL-terminated JSON messages, filing
 * replies by id and keeping events in a list. send, call, wait_event and take_events share that
 * state under mutex_ and are woken through changed_. Once closed_ is set, every waiter throws
 * CdpClosed with the first recorded reason. close() joins both threads; the destructor calls it
 * and then removes the profile.
 */
#include "preview/cdp_pipe.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace tessary::agent::preview {
namespace {

// A browser that writes more than this without a NUL is not speaking the protocol.
constexpr std::size_t kMaxMessage = 64 * 1024 * 1024;

// mkdtemp fills in the X's inside the string's own buffer, so the returned path is the folder it
// created.
std::filesystem::path make_profile_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tessary-browser-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "cannot make a browser profile folder");
  return pattern;
}

// The environment the browser gets: the service's own, which tells it where the display and the home
// folder are (it needs neither headless, but reads them).
std::vector<std::string> browser_environment() {
  std::vector<std::string> env;
  // Copies `environ`, the process's environment, entry by entry.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env.emplace_back(*entry);
  return env;
}

}  // namespace

// --remote-debugging-pipe makes the browser speak the protocol on fds 3 and 4, and --user-data-dir
// keeps each instance in its own profile.
std::vector<std::string> headless_flags(const std::filesystem::path& profile) {
  return {"--headless",
          "--no-sandbox",
          "--use-angle=swiftshader",
          "--enable-unsafe-swiftshader",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--no-first-run",
          "--no-default-browser-check",
          "--mute-audio",
          "--remote-debugging-pipe",
          "--user-data-dir=" + profile.string(),
          "about:blank"};
}

CdpBrowser::CdpBrowser(const std::filesystem::path& program, llm::CancelToken& cancel)
    : cancel_(cancel), profile_(make_profile_folder()) {
  int pair[2] = {-1, -1};
  // With CLOEXEC, neither end is inherited by accident; the browser's end is passed on only
  // through child_fds.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    std::error_code ignored;
    std::filesystem::remove_all(profile_, ignored);
    throw std::system_error(errno, std::generic_category(), "cannot make the browser's pipe");
  }
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  ProcessSpec spec;
  spec.program = program;
  spec.args = headless_flags(profile_);
  spec.folder = profile_;
  spec.env = browser_environment();
  // One socket for both directions: the browser reads commands on 3 and writes on 4.
  spec.child_fds = {theirs.get(), theirs.get()};
  // A constructor that throws gets no destructor call, so the profile folder is removed here
  // before the exception is rethrown.
  try {
    process_ = std::make_unique<GuardedProcess>(spec);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(profile_, ignored);
    throw;
  }
  // Our copy of the browser's end is closed once the browser has started. After that, the
  // browser's exit leaves the reader at end of file.
  theirs.reset();
  from_browser_ = std::move(ours);
  // The process's output is thrown away. When the process ends, the connection is marked closed,
  // and a start failure is reported as such.
  output_thread_ = std::thread([this] {
    const ProcessEnding ending = process_->wait([](std::string_view) {});
    std::string why = "the browser ended";
    if (ending.start_error != 0) why = "the browser could not be started";
    mark_closed(why);
  });
  reader_thread_ = std::thread([this] { read_messages(); });
  // Marking the connection closed before stopping the process makes waiters see "cancelled",
  // because mark_closed keeps only the first reason.
  cancel_.set_waker([this] {
    mark_closed("cancelled");
    process_->stop();
  });
  // Checked after the waker is installed, so a cancel that arrived earlier still closes the
  // browser.
  if (cancel_.cancelled()) close();
}

CdpBrowser::~CdpBrowser() {
  close();
  std::error_code ignored;
  std::filesystem::remove_all(profile_, ignored);
}

// The order matters. First the waker is removed so a cancel no longer touches this object. Then
// the connection is marked closed and the process stopped and joined. Last, the socket is shut
// down to unblock the reader's read, and the reader is joined. The joinable checks make a second
// call harmless.
void CdpBrowser::close() {
  cancel_.set_waker(nullptr);
  mark_closed("the browser was closed");
  if (process_) process_->stop();
  if (output_thread_.joinable()) output_thread_.join();
  // The browser's end of the socket is gone with it: the reader sees the end.
  if (from_browser_) ::shutdown(from_browser_.get(), SHUT_RDWR);
  if (reader_thread_.joinable()) reader_thread_.join();
}

bool CdpBrowser::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// The first reason wins and later calls do nothing. Waiters are notified after the lock is
// released.
void CdpBrowser::mark_closed(const std::string& why) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    closed_why_ = why;
  }
  changed_.notify_all();
}

void CdpBrowser::read_messages() {
  // `pending` carries an incomplete message over from one read to the next.
  std::string pending;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(from_browser_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    std::vector<std::string> unlock_and_send;
    for (auto end = pending.find('\0', start); end != std::string::npos; end = pending.find('\0', start)) {
      // Parsed without exceptions, so a malformed message is skipped.
      Json message = Json::parse(pending.begin() + static_cast<std::ptrdiff_t>(start),
                                 pending.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
      start = end + 1;
      if (!message.is_object()) continue;
      std::lock_guard lock(mutex_);
      if (message.contains("id") && message["id"].is_number_integer()) {
        const long long id = message["id"].get<long long>();
        // The reply to a command sent with keep_reply false is dropped here, and its id leaves
        // unwanted_.
        if (unwanted_.erase(id) == 0) replies_[id] = std::move(message);
      } else if (message.contains("method")) {
        if (message["method"] == "Target.attachedToTarget") {
          // A frame of a followed page, paused until it is set up; the reader must not wait for replies.
          const Json& params = message["params"];
          const std::string frame = params.value("sessionId", std::string());
          if (!frame.empty()) {
            unlock_and_send.push_back(frame);
          }
        }
        events_.push_back(std::move(message));
      }
    }
    pending.erase(0, start);
    changed_.notify_all();
    // These sends happen after the lock is released, because send takes mutex_. Their replies are
    // never kept, so they do not pile up, and the first CdpClosed stops the loop.
    for (const std::string& frame : unlock_and_send) {
      try {
        send("Runtime.enable", Json::object(), frame, false);
        send("Runtime.runIfWaitingForDebugger", Json::object(), frame, false);
      } catch (const CdpClosed&) {
        break;
      }
    }
    // Checked after complete messages are taken out, so only an unterminated remainder over the
    // limit ends reading.
    if (pending.size() > kMaxMessage) break;
  }
  // Any exit from the loop, whether end of file, a read error or an oversized message, ends here.
  // It records this reason unless an earlier one was set.
  mark_closed("the browser ended");
}

// The id is taken from next_id_ under mutex_. The bytes go out under write_mutex_, so messages
// from several threads do not interleave on the socket. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE.
long long CdpBrowser::send(const std::string& method, const Json& params, const std::string& session,
                           bool keep_reply) {
  long long id = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) throw CdpClosed(closed_why_);
    id = next_id_++;
    if (!keep_reply) unwanted_.insert(id);
  }
  Json message{{"id", id}, {"method", method}, {"params", params.is_null() ? Json::object() : params}};
  if (!session.empty()) message["sessionId"] = session;
  std::string text = message.dump();
  text.push_back('\0');
  {
    std::lock_guard lock(write_mutex_);
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t wrote = ::send(from_browser_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) throw CdpClosed("the browser ended");
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
  }
  return id;
}

Json CdpBrowser::call(const std::string& method, const Json& params, const std::string& session,
                      Millis timeout) {
  const long long id = send(method, params, session, true);
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The reply is looked up before closed_ is checked, so a reply that arrived just before the
    // close is still returned. An error reply throws CdpCommandError with the browser's message.
    if (auto found = replies_.find(id); found != replies_.end()) {
      Json reply = std::move(found->second);
      replies_.erase(found);
      if (reply.contains("error")) {
        const Json& error = reply["error"];
        throw CdpCommandError(method + ": " + error.value("message", std::string("failed")));
      }
      return reply.value("result", Json::object());
    }
    if (closed_) throw CdpClosed(closed_why_);
    // Throws only when the deadline has passed and the reply is still missing; a spurious wakeup
    // or another message just loops again.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && !replies_.contains(id))
      throw CdpTimeout(method + " got no answer in time");
  }
}

// Events stay in the list until they are taken, so an event that arrived before this call is found
// too. The matching event is removed from the list.
Json CdpBrowser::wait_event(const std::function<bool(const Json&)>& match, Millis timeout) {
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (match(*it)) {
        Json event = std::move(*it);
        events_.erase(it);
        return event;
      }
    }
    if (closed_) throw CdpClosed(closed_why_);
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look: the event may have come with the timeout.
      for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (match(*it)) {
          Json event = std::move(*it);
          events_.erase(it);
          return event;
        }
      }
      throw CdpTimeout("the browser did not report what was awaited in time");
    }
  }
}

// Takes out every event that matches, in arrival order, without waiting, and leaves the others.
std::vector<Json> CdpBrowser::take_events(const std::function<bool(const Json&)>& match) {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  for (auto it = events_.begin(); it != events_.end();) {
    if (match(*it)) {
      out.push_back(std::move(*it));
      it = events_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

std::string CdpBrowser::open_page(Millis timeout) {
  const Json target = call("Target.createTarget", {{"url", "about:blank"}}, "", timeout);
  // With flatten, the page's messages travel on this same pipe, marked with their sessionId. Later
  // calls for the page use the returned session.
  const Json attached =
      call("Target.attachToTarget", {{"targetId", target.at("targetId")}, {"flatten", true}}, "", timeout);
  const std::string session = attached.at("sessionId").get<std::string>();
  call("Runtime.enable", Json::object(), session, timeout);
  call("Page.enable", Json::object(), session, timeout);
  return session;
}

void CdpBrowser::follow_frames(const std::string& session, Millis timeout) {
  // waitForDebuggerOnStart pauses each new frame target. read_messages resumes each one on its own
  // session when Target.attachedToTarget arrives.
  call("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
       session, timeout);
}

std::vector<pid_t> CdpBrowser::process_ids(Millis timeout) {
  // The guarded process's id comes first, followed by each integer id the browser reports.
  std::vector<pid_t> ids{process_->guard_pid()};
  const Json info = call("SystemInfo.getProcessInfo", Json::object(), "", timeout);
  for (const Json& process : info.value("processInfo", Json::array())) {
    if (process.contains("id") && process["id"].is_number_integer())
      ids.push_back(static_cast<pid_t>(process["id"].get<long long>()));
  }
  return ids;
}

}  // namespace tessary::agent::preview
