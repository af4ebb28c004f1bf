/*
 * Scrubs error text and keeps a small file of distinct error reports. scrub_report_text replaces
 * home paths, email addresses and long tokens that mix letters and digits, squeezes whitespace,
 * and cuts the result to a byte limit. ErrorReports::add scrubs a report, then under the mutex
 * loads the JSON array file, skips duplicates or a full file, and rewrites it atomically. take()
 * returns the kept reports and empties the file. TelemetrySwitch reads a stored boolean once at
 * construction and writes the file before changing it in memory.
 */
#include "service/error_reports.hpp"

#include <spdlog/spdlog.h>

#include <regex>

#include "util/atomic_file.hpp"
#include "util/json_depth.hpp"

namespace tessary::agent {
namespace {

constexpr std::size_t kMaxReports = 30;

// An empty text counts as fitting.
bool all_in(std::string_view text, bool (*fits)(char)) {
  for (const char c : text) {
    if (!fits(c)) return false;
  }
  return true;
}

}  // namespace

std::string scrub_report_text(std::string_view input, const std::filesystem::path& home, std::size_t limit) {
  std::string text;
  const std::string home_text = home.string();
  // A home of one character or less, such as "/", is not replaced, since that would turn every
  // slash into '~'. With home "/home/u", "/home/u/src/x" becomes "~/src/x".
  if (home_text.size() > 1) {
    std::size_t from = 0;
    for (std::size_t at = input.find(home_text); at != std::string_view::npos;
         at = input.find(home_text, from)) {
      text.append(input.substr(from, at - from));
      text.push_back('~');
      from = at + home_text.size();
    }
    text.append(input.substr(from));
  } else {
    text.assign(input);
  }
  // Other /home or /Users directories collapse to "~"; the name part stops at '/', whitespace,
  // ':', a quote or ')'. For example, "/home/x/a" becomes "~/a".
  static const std::regex unix_home(R"((/home|/Users)/[^/\s:"')]+)");
  static const std::regex email(R"([\w.+-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+)");
  static const std::regex word(R"(\b[A-Za-z0-9_-]{32,}\b)");
  text = std::regex_replace(text, unix_home, "~");
  text = std::regex_replace(text, email, "<email>");
  std::string out;
  std::size_t last = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it) {
    const std::string found = it->str();
    // digit is true when the match holds at least one digit, and letter when it holds at least one
    // letter. Only matches of 32 or more characters containing both become "<secret>", so a long
    // all-letter word survives.
    const bool digit = !all_in(found, [](char c) { return !(c >= '0' && c <= '9'); });
    const bool letter =
        !all_in(found, [](char c) { return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')); });
    out.append(text, last, static_cast<std::size_t>(it->position()) - last);
    out.append(digit && letter ? "<secret>" : found);
    last = static_cast<std::size_t>(it->position() + it->length());
  }
  out.append(text, last);

  std::string squeezed;
  bool space = false;
  // Whitespace runs become one space. Leading and trailing runs are dropped because a space is
  // written only before a following character and only when output already exists. For example, "
  // a \n b  " gives "a b".
  for (const char c : out) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      space = !squeezed.empty();
      continue;
    }
    if (space) squeezed.push_back(' ');
    space = false;
    squeezed.push_back(c);
  }
  if (squeezed.size() > limit) {
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(squeezed[cut]) & 0xc0) == 0x80) --cut;  // whole characters
    squeezed.resize(cut);
  }
  return squeezed;
}

ErrorReports::ErrorReports(std::filesystem::path file, std::string version, std::filesystem::path home,
                           std::function<bool()> enabled)
    : file_(std::move(file)),
      version_(std::move(version)),
      home_(std::move(home)),
      enabled_(std::move(enabled)) {}

// Callers hold mutex_. A missing file, a non-array or a parse failure all yield an empty array;
// failures are logged as a warning.
Json ErrorReports::load_locked() const {
  try {
    if (const auto text = read_file(file_)) {
      Json reports = parse_json(*text);
      if (reports.is_array()) return reports;
    }
  } catch (const std::exception& error) {
    spdlog::warn("the kept error reports cannot be read: {}", error.what());
  }
  return Json::array();
}

void ErrorReports::save_locked(const Json& reports) const {
  // The replace error handler keeps invalid UTF-8 in a message from making dump throw.
  write_file_atomically(file_, reports.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

void ErrorReports::add(std::string_view name, std::string_view message) {
  try {
    // An empty enabled_ callback means reporting is always on.
    if (enabled_ && !enabled_()) return;
    Json report{{"surface", "agent"},
                {"appVersion", version_},
                {"os", "linux"},
                {"name", scrub_report_text(name, home_, 60)},
                {"message", scrub_report_text(message, home_, 300)}};
    std::lock_guard lock(mutex_);
    Json reports = load_locked();
    for (const Json& kept : reports) {
      // Duplicates are detected by comparing scrubbed name and message together.
      if (kept.value("name", "") == report["name"] && kept.value("message", "") == report["message"]) return;
    }
    // Once kMaxReports are kept, new reports are dropped and older ones are not replaced.
    if (reports.size() >= kMaxReports) return;
    reports.push_back(std::move(report));
    save_locked(reports);
  } catch (const std::exception& error) {
    // A std::exception from scrubbing, reading or writing is only logged, so add() does not pass
    // such failures to its caller.
    spdlog::warn("an error report could not be kept: {}", error.what());
  }
}

Json ErrorReports::take() {
  std::lock_guard lock(mutex_);
  Json reports = load_locked();
  // The file is rewritten only when there was something to take.
  if (!reports.empty()) save_locked(Json::array());
  return reports;
}

TelemetrySwitch::TelemetrySwitch(std::filesystem::path file) : file_(std::move(file)) {
  try {
    if (const auto text = read_file(file_)) {
      const Json stored = parse_json(*text);
      // on_ keeps its initial value unless the file holds an object whose "on" is a boolean.
      if (stored.is_object() && stored.contains("on") && stored["on"].is_boolean())
        on_ = stored["on"].get<bool>();
    }
  } catch (const std::exception& error) {
    spdlog::warn("the telemetry switch cannot be read: {}", error.what());
  }
}

bool TelemetrySwitch::on() const {
  std::lock_guard lock(mutex_);
  return on_;
}

void TelemetrySwitch::set(bool on) {
  std::lock_guard lock(mutex_);
  // The file is written before on_ changes, so a failed write leaves the in-memory switch as it
  // was.
  write_file_atomically(file_, Json{{"on", on}}.dump() + "\n");
  on_ = on;
}

}  // namespace tessary::agent
