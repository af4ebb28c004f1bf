#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "http/api.hpp"

namespace tessary::agent {

// Reports of what broke inside the service itself (not a user's mistake, not a failing install), kept in the
// state folder until the client takes them to send with its own. Only kept while the telemetry switch is
// on; at most a few dozen, the same failure once.
class ErrorReports {
 public:
  ErrorReports(std::filesystem::path file, std::string version, std::filesystem::path home,
               std::function<bool()> enabled);

  // Keeps a report; the texts are scrubbed of the home folder, e-mail addresses and anything that looks like
  // a key before they are kept. Never throws.
  void add(std::string_view name, std::string_view message);

  // The kept reports as a list, which is empty afterwards.
  Json take();

 private:
  Json load_locked() const;
  void save_locked(const Json& reports) const;

  std::filesystem::path file_;
  std::string version_;
  std::filesystem::path home_;
  std::function<bool()> enabled_;
  mutable std::mutex mutex_;
};

// Makes a text fit to leave the machine: the home folder becomes "~", e-mail addresses "<email>", long
// key-like words "<secret>", white space runs one space; cut to `limit` characters.
std::string scrub_report_text(std::string_view text, const std::filesystem::path& home, std::size_t limit);

// The telemetry switch: whether what the maker may learn about use and failures leaves this machine. On
// unless the user switched it off; kept in the state folder.
class TelemetrySwitch {
 public:
  explicit TelemetrySwitch(std::filesystem::path file);
  bool on() const;
  void set(bool on);

 private:
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  bool on_ = true;
};

}  // namespace tessary::agent
