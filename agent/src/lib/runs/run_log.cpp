#include "runs/run_log.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "atomic_file.hpp"
#include "project_store.hpp"

namespace tessary::agent::runs {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

void write_all(int fd, std::string_view data, const std::filesystem::path& path) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", path, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

bool is_terminal_state(std::string_view state) {
  return state == "completed" || state == "failed" || state == "cancelled";
}

RunLog::RunLog(std::string run_id, std::filesystem::path file)
    : run_id_(std::move(run_id)), file_(std::move(file)) {
  fd_.reset(::open(file_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd_) fail("cannot open", file_, errno);
  load();
}

void RunLog::load() {
  const std::string text = read_file(file_).value_or("");
  std::size_t start = 0;
  std::size_t kept = 0;  // bytes up to the end of the last whole line
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // cut short: the service stopped while writing it
    kept = end + 1;
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    Json entry = Json::parse(line, nullptr, false);
    const auto seq = entry.is_object() ? entry.find("seq") : entry.end();
    const auto event = entry.is_object() ? entry.find("event") : entry.end();
    if (seq == entry.end() || !seq->is_number_integer() || event == entry.end() || !event->is_object() ||
        (!events_.empty() && seq->get<long long>() <= events_.back().seq)) {
      spdlog::warn("run {}: skipping an unreadable line of its log", run_id_);
      continue;
    }
    const std::string kind = event->value("type", "");
    if (kind == "run_state") state_ = event->value("state", state_);
    events_.push_back(LoggedEvent{seq->get<long long>(), kind, std::string(line)});
  }
  if (kept < text.size()) {
    spdlog::warn("run {}: dropping the last line of its log, which was cut short", run_id_);
    if (::ftruncate(fd_.get(), static_cast<off_t>(kept)) != 0) fail("cannot repair", file_, errno);
  }
}

long long RunLog::append(Json event) {
  std::unique_lock lock(mutex_);
  if (closed_) throw std::logic_error("the run's log is closed");
  const long long seq = events_.empty() ? 0 : events_.back().seq + 1;
  std::string kind = event.is_object() ? event.value("type", "") : "";
  Json entry{{"runId", run_id_}, {"seq", seq}, {"ts", now_ms()}, {"event", std::move(event)}};
  std::string line = entry.dump(-1, ' ', false, Json::error_handler_t::replace);
  line += '\n';
  write_all(fd_.get(), line, file_);
  line.pop_back();
  if (kind == "run_state") state_ = entry["event"].value("state", state_);
  events_.push_back(LoggedEvent{seq, std::move(kind), std::move(line)});
  lock.unlock();
  changed_.notify_all();
  tell_listeners();
  return seq;
}

std::vector<LoggedEvent> RunLog::after(long long after) const {
  std::lock_guard lock(mutex_);
  const auto first = std::upper_bound(events_.begin(), events_.end(), after,
                                      [](long long seq, const LoggedEvent& e) { return seq < e.seq; });
  return {first, events_.end()};
}

std::vector<LoggedEvent> RunLog::of_kinds(std::initializer_list<std::string_view> kinds) const {
  std::vector<LoggedEvent> out;
  std::lock_guard lock(mutex_);
  for (const LoggedEvent& event : events_) {
    if (std::find(kinds.begin(), kinds.end(), event.kind) != kinds.end()) out.push_back(event);
  }
  return out;
}

std::vector<LoggedEvent> RunLog::wait_after(long long after,
                                            std::chrono::steady_clock::time_point until) const {
  {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, until,
                        [&] { return closed_ || (!events_.empty() && events_.back().seq > after); });
  }
  return this->after(after);
}

void RunLog::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
  tell_listeners();
}

std::uint64_t RunLog::subscribe(std::function<void()> listener) {
  std::lock_guard lock(listeners_mutex_);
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
  return events_.empty() ? -1 : events_.back().seq;
}

bool RunLog::has_seq(long long seq) const {
  std::lock_guard lock(mutex_);
  const auto found = std::lower_bound(events_.begin(), events_.end(), seq,
                                      [](const LoggedEvent& e, long long wanted) { return e.seq < wanted; });
  return found != events_.end() && found->seq == seq;
}

std::vector<Json> RunLog::events() const {
  std::vector<Json> out;
  for (const LoggedEvent& e : after(-1)) out.push_back(Json::parse(e.line));
  return out;
}

std::string RunLog::events_json() const {
  std::lock_guard lock(mutex_);
  std::string out = "[";
  for (const LoggedEvent& e : events_) {
    if (out.size() > 1) out += ',';
    out += e.line;
  }
  out += ']';
  return out;
}

}  // namespace tessary::agent::runs
