#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runs/engine.hpp"
#include "util/unique_fd.hpp"

namespace tessary::agent::runs {

// The run states that end a run.
bool is_terminal_state(std::string_view state);

// One entry of a run's log, kept as the JSON text it was written as.
struct LoggedEvent {
  long long seq = 0;
  std::string kind;  // the event's `type`
  std::string line;  // the whole RunEvent {runId, seq, ts, event}, one line without its line break
};

// The event log of one run: a file of JSON lines, one RunEvent a line, that only ever grows. An event is in
// the file (handed to the kernel in one write) before any reader can see it, so whatever a stream has sent
// survives the service.
//
// A service keeps many finished runs and drives only a few, so a log holds its file open and its events in
// memory only while it is held (its run is being driven and streamed); otherwise it keeps just the run's
// state and newest seq, and reads and appends go to the file each time.
//
// Every member may be called from any thread.
class RunLog {
 public:
  // Reads the log at `file`, making it when missing. A last line that a crash cut short is cut off the file;
  // other lines that cannot be read are skipped. Nothing stays open. Throws std::system_error when the file
  // cannot be made, read or repaired.
  RunLog(std::string run_id, std::filesystem::path file);
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  const std::string& run_id() const { return run_id_; }

  // Keeps the file open and the events in memory until release(): for the run being driven, whose events
  // are appended and read many times a second. Throws std::system_error when the file cannot be opened.
  void hold();
  void release();

  // Logs `event` (an object whose `type` names its kind) with the next seq and the time now, then tells
  // the subscribers. Returns the seq. Throws std::system_error when the file cannot be written, and
  // std::logic_error once the log is closed.
  long long append(Json event);

  // The events whose seq is above `after`, in order.
  std::vector<LoggedEvent> after(long long after) const;

  // The events of these kinds, in order.
  std::vector<LoggedEvent> of_kinds(std::initializer_list<std::string_view> kinds) const;

  // Calls `listener` after every append and once the log is closed, on the thread that did it, until
  // unsubscribe() returns. It must be quick (an event stream only schedules its next write).
  std::uint64_t subscribe(std::function<void()> listener);
  void unsubscribe(std::uint64_t id);

  // Tells the subscribers and refuses further appends (the service is stopping).
  void close();
  bool closed() const;

  // The state named by the newest `run_state` event; `queued` before there is one.
  std::string state() const;
  // The seq of the newest event; -1 when the log is empty.
  long long last_seq() const;
  bool has_seq(long long seq) const;

  // Every event, parsed.
  std::vector<Json> events() const;
  // Every event as the text of one JSON array.
  std::string events_json() const;

 private:
  // Calls `take` with each readable event of the file, in order. Requires mutex_.
  void read_locked(const std::function<void(LoggedEvent&&)>& take) const;
  // The held events, or those read from the file. Requires mutex_.
  std::vector<LoggedEvent> events_locked(const std::function<bool(const LoggedEvent&)>& keep) const;
  void tell_listeners();

  const std::string run_id_;
  const std::string file_;  // a plain string: a path would keep a list of its parts for every run kept
  mutable std::mutex mutex_;
  UniqueFd fd_;                      // while held
  std::vector<LoggedEvent> events_;  // while held
  bool held_ = false;
  std::string state_ = "queued";
  long long last_seq_ = -1;
  bool closed_ = false;
  std::mutex listeners_mutex_;
  std::map<std::uint64_t, std::function<void()>> listeners_;
  std::uint64_t next_listener_ = 0;
};

}  // namespace tessary::agent::runs
