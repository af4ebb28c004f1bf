#pragma once

// A headless browser driven over the DevTools protocol on a pipe: the browser reads commands on its
// descriptor 3 and writes replies and events on 4, each message a JSON text ended by a NUL byte. A pipe and
// not a debugging port, so that no other program on this computer can reach the browser.
//
// The browser runs as a guarded process: it and everything it started end when the CdpBrowser goes, when
// close() is called, when the cancel token fires, or when the service itself ends. Every wait is bounded;
// a wait that runs out throws CdpTimeout, one that the cancel or the browser's end cut short throws
// CdpClosed.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "llm/model_client.hpp"
#include "process/guarded_process.hpp"
#include "util/unique_fd.hpp"

namespace tessary::agent::preview {

using Json = nlohmann::json;
using Millis = std::chrono::milliseconds;

class CdpTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CdpClosed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command the browser answered with an error.
class CdpCommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The flags a headless browser needs for WebGL2 in software and for staying quiet: no network of its own,
// no updates, no first-run pages, a profile of its own in `profile`.
std::vector<std::string> headless_flags(const std::filesystem::path& profile);

class CdpBrowser {
 public:
  // Starts `program` (a Chromium) headless with the protocol on a pipe and a fresh profile in a temporary
  // folder, removed at the end. `cancel` fires close(). Throws std::runtime_error when it cannot start.
  CdpBrowser(const std::filesystem::path& program, llm::CancelToken& cancel);
  ~CdpBrowser();
  CdpBrowser(const CdpBrowser&) = delete;
  CdpBrowser& operator=(const CdpBrowser&) = delete;

  // Sends a command (to a page's session when `session` is not empty) and waits for its result.
  Json call(const std::string& method, const Json& params, const std::string& session, Millis timeout);

  // Waits for the first event, since the browser started, that `match` accepts and takes it out of the
  // queue; events not matched stay for later waits.
  Json wait_event(const std::function<bool(const Json&)>& match, Millis timeout);

  // Every event received so far that `match` accepts, taken out of the queue.
  std::vector<Json> take_events(const std::function<bool(const Json&)>& match);

  // Opens a new blank page and attaches to it (flattened session, Runtime and Page enabled). Returns the
  // session id.
  std::string open_page(Millis timeout);

  // Attaches to every frame of the page that runs in a process of its own (a frame from another site), with
  // Runtime enabled before its scripts run, so that its console errors and exceptions come as events too
  // (with the frame's own session id).
  void follow_frames(const std::string& session, Millis timeout);

  // The ids of the browser's processes as it reports them (the browser, its renderers, GPU…), and the
  // guard's: what must be gone after close().
  std::vector<pid_t> process_ids(Millis timeout);

  // Ends the browser and everything it started, and waits until they are gone. Callable more than once.
  void close();

  bool closed() const;

 private:
  void read_messages();
  // Writes a command and returns its id; the reply is dropped when `keep_reply` is false.
  long long send(const std::string& method, const Json& params, const std::string& session, bool keep_reply);
  void mark_closed(const std::string& why);

  llm::CancelToken& cancel_;
  std::filesystem::path profile_;
  UniqueFd to_browser_;
  UniqueFd from_browser_;
  std::unique_ptr<GuardedProcess> process_;
  std::thread output_thread_;
  std::thread reader_thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  long long next_id_ = 1;
  std::map<long long, Json> replies_;
  std::set<long long> unwanted_;  // commands whose replies nobody waits for
  std::deque<Json> events_;
  bool closed_ = false;
  std::string closed_why_;
  std::mutex write_mutex_;
};

}  // namespace tessary::agent::preview
