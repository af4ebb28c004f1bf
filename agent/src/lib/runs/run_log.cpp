/*
 * Keeps one run's events in an append-only file of JSON lines and answers reads from it. The
 * constructor scans the file once to recover the run's state and newest seq, and trims a torn last
 * line. hold() loads every event into memory and keeps the file open. append() then writes and
 * caches each new line, and release() drops both. Without a hold, each read rescans the file
 * through scan(). Two locks are used: mutex_ guards the file, cache and counters, and a separate
 * lock guards the subscribers, who are called after mutex_ is dropped.
 */
#include "runs/run_log.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "projects/project_store.hpp"
#include "util/atomic_file.hpp"
#include "util/fd_io.hpp"
#include "util/json_depth.hpp"

namespace tessary::agent::runs {
namespace {

// Carries the errno and the path, so a caller catching std::system_error sees both the cause and
// the file.
[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
  throw std::system_error(error, std::generic_category(), what + " " + path);
}

// The path goes into the message only on failure: this runs for every event a run logs.
void write_line(int fd, std::string_view line, const std::string& path) {
  if (const int error = write_all_raw(fd, line.data(), line.size()); error != 0)
    fail("cannot write", path, error);
}

constexpr std::size_t kReadChunk = 64 * 1024;

// What `take` gets of each event: the entry as logged, and its `event` as parsed on the way.
using TakeEvent = std::function<void(LoggedEvent&&, const Json& event)>;

// Reads the log in `fd` from its start and calls `take` with each event of a whole, readable line, in order.
// Lines that are not a RunEvent, or whose seq does not follow the one before, are skipped (and `skipped`
// set). Returns the offset just past the last whole line: the end of the file unless a crash cut its last
// line short.
off_t scan(int fd, const std::string& path, const TakeEvent& take, bool& skipped) {
  std::string buffer;
  std::vector<char> chunk(kReadChunk);
  off_t offset = 0;     // of buffer's start in the file
  long long last = -1;  // seq of the last event taken
  for (;;) {
    // Reads on from just past the bytes still buffered, so a line split across two chunks is
    // joined before it is parsed.
    const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), offset + static_cast<off_t>(buffer.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", path, errno);
    }
    // Any bytes still in the buffer here are a tail without a line break; they are never passed to
    // `take`, and `offset` stays before them.
    if (got == 0) break;
    buffer.append(chunk.data(), static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string_view line(buffer.data() + start, end - start);
      const Json entry = parse_json(line);
      // Lines that are not objects, or that lack an integer seq or an object event, count as
      // unreadable.
      const auto seq = entry.is_object() ? entry.find("seq") : entry.end();
      const auto event = entry.is_object() ? entry.find("event") : entry.end();
      if (seq == entry.end() || !seq->is_number_integer() || event == entry.end() || !event->is_object() ||
          seq->get<long long>() <= last) {
        skipped = true;
        continue;
      }
      last = seq->get<long long>();
      take(LoggedEvent{last, event->value("type", ""), std::string(line)}, *event);
    }
    // Only whole lines advance `offset`. For a file "A\nB", the first pass consumes "A\n", so the
    // offset is 2 and "B" is kept; the next read returns 0 and scan returns 2.
    offset += static_cast<off_t>(start);
    buffer.erase(0, start);
  }
  return offset;
}

}  // namespace

bool is_terminal_state(std::string_view state) {
  return state == "completed" || state == "failed" || state == "cancelled";
}

// The recovered state comes from the last readable run_state event; last_seq_ comes from the last
// readable event of any kind.
RunLog::RunLog(std::string run_id, std::filesystem::path file)
    : run_id_(std::move(run_id)), file_(std::move(file).string()) {
  const UniqueFd fd(::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) fail("cannot open", file_, errno);
  bool skipped = false;
  const off_t whole = scan(
      fd.get(), file_,
      [&](LoggedEvent&& logged, const Json& event) {
        if (logged.kind == "run_state") state_ = event.value("state", state_);
        last_seq_ = logged.seq;
      },
      skipped);
  if (skipped) spdlog::warn("run {}: skipping unreadable lines of its log", run_id_);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail("cannot read", file_, errno);
  // With the "A\nB" example, whole is 2 and the size is 3, so the file is cut to 2 bytes. The next
  // append then starts on a fresh line.
  if (whole < info.st_size) {
    spdlog::warn("run {}: dropping the last line of its log, which was cut short", run_id_);
    if (::ftruncate(fd.get(), whole) != 0) fail("cannot repair", file_, errno);
  }
}

void RunLog::read_locked(const std::function<void(LoggedEvent&&)>& take) const {
  const UniqueFd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) fail("cannot open", file_, errno);
  bool skipped = false;
  scan(
      fd.get(), file_, [&take](LoggedEvent&& logged, const Json&) { take(std::move(logged)); }, skipped);
}

std::vector<LoggedEvent> RunLog::events_locked(const std::function<bool(const LoggedEvent&)>& keep) const {
  std::vector<LoggedEvent> out;
  // The held cache and the file hold the same events, so both branches return the same list; the
  // cache only spares a read of the file.
  if (held_) {
    for (const LoggedEvent& event : events_) {
      if (keep(event)) out.push_back(event);
    }
  } else {
    read_locked([&](LoggedEvent&& event) {
      if (keep(event)) out.push_back(std::move(event));
    });
  }
  return out;
}

void RunLog::hold() {
  std::lock_guard lock(mutex_);
  if (held_) return;
  // The file is opened before anything is read, so a failed open leaves the log unheld and
  // unchanged.
  UniqueFd fd(::open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!fd) fail("cannot open", file_, errno);
  std::vector<LoggedEvent> events;
  read_locked([&](LoggedEvent&& event) { events.push_back(std::move(event)); });
  fd_ = std::move(fd);
  events_ = std::move(events);
  held_ = true;
}

void RunLog::release() {
  std::lock_guard lock(mutex_);
  held_ = false;
  fd_.reset();
  // Swapping with an empty vector frees the cache's capacity, which clear() would keep.
  std::vector<LoggedEvent>().swap(events_);
}

long long RunLog::append(Json event) {
  std::unique_lock lock(mutex_);
  if (closed_) throw std::logic_error("the run's log is closed");
  // Seqs follow on from the newest one seen, so with last_seq_ at -1 the first event gets 0.
  const long long seq = last_seq_ + 1;
  std::string kind = event.is_object() ? event.value("type", "") : "";
  Json entry{{"runId", run_id_}, {"seq", seq}, {"ts", now_ms()}, {"event", std::move(event)}};
  // Text that is not valid UTF-8 is replaced rather than thrown on, so one bad string cannot stop
  // a run's logging.
  std::string line = entry.dump(-1, ' ', false, Json::error_handler_t::replace);
  line += '\n';
  if (held_) {
    write_line(fd_.get(), line, file_);
  } else {
    const UniqueFd fd(::open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!fd) fail("cannot open", file_, errno);
    // The state, seq and cache change only after the write succeeded. A failed write throws and
    // leaves the next append free to reuse the same seq.
    write_line(fd.get(), line, file_);
  }
  // The cached line is stored without its line break, like the lines that scan() hands out.
  line.pop_back();
  if (kind == "run_state") state_ = entry["event"].value("state", state_);
  last_seq_ = seq;
  if (held_) events_.push_back(LoggedEvent{seq, std::move(kind), std::move(line)});
  // Listeners are told after mutex_ is dropped. That lets a listener call after() or state()
  // without deadlocking on the non-recursive mutex.
  lock.unlock();
  tell_listeners();
  return seq;
}

std::vector<LoggedEvent> RunLog::after(long long after) const {
  std::lock_guard lock(mutex_);
  if (held_) {
    // events_ is sorted by seq because appends and scan() both keep seqs rising. With seqs 3, 4, 5
    // and after=4, the result starts at 5.
    const auto first = std::upper_bound(events_.begin(), events_.end(), after,
                                        [](long long seq, const LoggedEvent& e) { return seq < e.seq; });
    return {first, events_.end()};
  }
  // A reader that has caught up gets an empty list without the file being opened.
  if (after >= last_seq_) return {};
  return events_locked([after](const LoggedEvent& event) { return event.seq > after; });
}

std::vector<LoggedEvent> RunLog::of_kinds(std::initializer_list<std::string_view> kinds) const {
  std::lock_guard lock(mutex_);
  return events_locked([kinds](const LoggedEvent& event) {
    return std::find(kinds.begin(), kinds.end(), event.kind) != kinds.end();
  });
}

void RunLog::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  tell_listeners();
}

std::uint64_t RunLog::subscribe(std::function<void()> listener) {
  std::lock_guard lock(listeners_mutex_);
  // Ids start at 1 and are never reused, so a stale id passed to unsubscribe() removes nothing.
  listeners_.emplace(++next_listener_, std::move(listener));
  return next_listener_;
}

void RunLog::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

// Under the listeners' own lock, so that once unsubscribe() returns the listener is never called again.
void RunLog::tell_listeners() {
  std::lock_guard lock(listeners_mutex_);
  // A listener runs while listeners_mutex_ is held, so it must not subscribe or unsubscribe on
  // this log from inside its call.
  for (const auto& [id, listener] : listeners_) listener();
}

bool RunLog::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::string RunLog::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

long long RunLog::last_seq() const {
  std::lock_guard lock(mutex_);
  return last_seq_;
}

bool RunLog::has_seq(long long seq) const {
  std::lock_guard lock(mutex_);
  // Rejects seqs outside 0..last_seq_ without searching the cache or the file.
  if (seq < 0 || seq > last_seq_) return false;
  if (held_) {
    const auto found =
        std::lower_bound(events_.begin(), events_.end(), seq,
                         [](const LoggedEvent& e, long long wanted) { return e.seq < wanted; });
    return found != events_.end() && found->seq == seq;
  }
  return !events_locked([seq](const LoggedEvent& event) { return event.seq == seq; }).empty();
}

std::vector<Json> RunLog::events() const {
  std::vector<Json> out;
  for (const LoggedEvent& e : after(-1)) out.push_back(Json::parse(e.line));
  return out;
}

std::string RunLog::events_json() const {
  std::string out = "[";
  for (const LoggedEvent& e : after(-1)) {
    // The lines carry no line breaks, so joining them with commas gives one array, such as
    // "[l0,l1]".
    if (out.size() > 1) out += ',';
    out += e.line;
  }
  out += ']';
  return out;
}

}  // namespace tessary::agent::runs
