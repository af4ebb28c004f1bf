/*
 * Finds the adb program, lists connected devices and opens a project's preview on one of them over
 * USB. Every adb call goes through run, which bounds it in time and returns its output along with
 * whether it succeeded. open checks the serial, the device's presence and its state, then sets up
 * the reverse forwarding and starts the browser. Only after that does it record the forwarding per
 * project under mutex_, and close and opened read or drop that record. The mutex guards only the
 * map and is never held during an adb call.
 */
#include "headset/adb.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "llm/model_client.hpp"
#include "process/command_runner.hpp"
#include "util/domain_error.hpp"
#include "util/text.hpp"

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;

// adb answers at once when it works; a hung daemon or device must not hold a request for long.
constexpr std::chrono::seconds kAdbLimit{20};
constexpr std::size_t kMaxSerial = 128;

// Looks `name` up in an environment of NAME=value strings; the first entry whose text before '='
// matches exactly wins, so PATHX=... is not taken for PATH.
std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const std::string& entry : env) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

bool is_program(const fs::path& path) {
  std::error_code error;
  // A path counts only when it is a regular file the service may execute.
  return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// The last line adb wrote, for a message: its own words are the most useful, but not pages of them.
std::string last_line(const std::string& output) {
  // For "x\nerror: no devices\n\n" the trailing blanks are dropped and the result is "error: no
  // devices"; a longer last line is cut to 300 bytes plus an ellipsis.
  std::string text = output;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  const std::size_t newline = text.rfind('\n');
  if (newline != std::string::npos) text.erase(0, newline + 1);
  if (text.size() > 300) text = text.substr(0, 300) + "…";
  return text;
}

const AdbDevice* find_device(const std::vector<AdbDevice>& devices, const std::string& serial) {
  const auto found = std::find_if(devices.begin(), devices.end(),
                                  [&](const AdbDevice& device) { return device.serial == serial; });
  return found == devices.end() ? nullptr : &*found;
}

}  // namespace

bool valid_adb_serial(std::string_view serial) {
  // A leading dash is refused so that the serial, passed as a command argument, cannot be read by
  // adb as an option.
  if (serial.empty() || serial.size() > kMaxSerial || serial.front() == '-') return false;
  return std::all_of(serial.begin(), serial.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == '_' || c == '-';
  });
}

void require_adb_serial(const std::string& serial) {
  if (valid_adb_serial(serial)) return;
  // Only the first kMaxSerial characters of what was sent are quoted back.
  throw Error(ErrorKind::invalid,
              "\"" + serial.substr(0, kMaxSerial) +
                  "\" is not the serial number of a device. Choose a headset from the list "
                  "of connected devices.");
}

Adb::Adb(std::vector<std::string> env, std::optional<fs::path> chosen)
    : env_(std::move(env)), chosen_(std::move(chosen)) {}

// A chosen bridge that is not an executable file yields no program at all; PATH is searched only
// when none was chosen.
std::optional<fs::path> Adb::program() const {
  if (chosen_) {
    if (is_program(*chosen_)) return chosen_;
    return std::nullopt;
  }
  // Without PATH in the given environment, a fixed default list of folders is searched.
  const std::string path = env_value(env_, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t at = 0;
  // Splits on ':' and skips empty segments: "/opt/bin::/usr/bin" tries /opt/bin/adb, then
  // /usr/bin/adb. The <= lets the last segment, which has no ':' after it, be read; `at` then
  // passes the end and the loop stops.
  while (at <= path.size()) {
    std::size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    const std::string folder = path.substr(at, end - at);
    at = end + 1;
    if (folder.empty()) continue;
    if (const fs::path candidate = fs::path(folder) / "adb"; is_program(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string Adb::run(const fs::path& adb, const std::vector<std::string>& args, bool& ok) const {
  llm::CancelToken never;
  runs::CommandLimits limits;
  limits.time = kAdbLimit;
  // The token is never cancelled, so only the time limit can cut a call short; adb runs with / as
  // its working folder.
  const runs::CommandResult result = runs::run_bounded(adb, args, "/", limits, never);
  ok = result.succeeded();
  // On timeout a message of its own replaces the output, and callers pass it through last_line
  // like adb's own words.
  if (result.timed_out) return "adb did not answer within " + std::to_string(kAdbLimit.count()) + " seconds.";
  return result.output;
}

Json Adb::devices() {
  const auto adb = program();
  // A missing adb is an answer, not an error: adb false and an empty device list.
  if (!adb) return Json{{"adb", false}, {"devices", Json::array()}};
  bool ok = false;
  const std::string output = run(*adb, {"devices", "-l"}, ok);
  Json reply{{"adb", true}, {"devices", Json::array()}};
  if (!ok) {
    const std::string said = last_line(output);
    reply["error"] = said.empty() ? "adb could not list the connected devices."
                                  : "adb could not list the "
                                    "connected devices: " +
                                        said;
    return reply;
  }
  for (const AdbDevice& device : parse_adb_devices(output)) {
    Json entry{{"serial", device.serial}, {"state", device.state}};
    if (!device.model.empty()) entry["model"] = device.model;
    reply["devices"].push_back(std::move(entry));
  }
  return reply;
}

std::string Adb::open(const std::string& project_id, const std::string& serial, std::uint16_t port) {
  require_adb_serial(serial);
  const auto adb = program();
  if (!adb) {
    throw Error(ErrorKind::not_found,
                "adb (Android platform-tools) is not installed on this computer, so Tessary cannot open the "
                "preview on a headset over USB.");
  }
  bool ok = false;
  // The list is read again here rather than trusted from an earlier devices call, so a headset
  // unplugged since then is caught before any forwarding.
  const std::string listed = run(*adb, {"devices", "-l"}, ok);
  if (!ok) throw Error(ErrorKind::failed, "adb could not list the connected devices: " + last_line(listed));
  const std::vector<AdbDevice> devices = parse_adb_devices(listed);
  const AdbDevice* device = find_device(devices, serial);
  if (device == nullptr) {
    throw Error(ErrorKind::not_found,
                "The headset " + serial + " is no longer connected. Plug it in again, then choose Open.");
  }
  if (device->state == "unauthorized") {
    throw Error(ErrorKind::conflict,
                "The headset has not allowed USB debugging for this computer yet. Put it on, allow USB "
                "debugging, then choose Open again.");
  }
  // Only the state "device" is ready; unauthorized has its own message, and any other state, such
  // as offline, is named in the message.
  if (device->state != "device") {
    throw Error(ErrorKind::conflict, "The headset is not ready (" + device->state +
                                         "). Unplug it and plug it in again, then choose Open.");
  }

  const std::string forward = "tcp:" + std::to_string(port);
  const std::string said = run(*adb, {"-s", serial, "reverse", forward, forward}, ok);
  if (!ok) {
    throw Error(ErrorKind::failed, "adb could not carry the preview to the headset: " + last_line(said));
  }
  const std::string url = "http://localhost:" + std::to_string(port) + "/";
  const std::string opened =
      run(*adb, {"-s", serial, "shell", "am", "start", "-a", "android.intent.action.VIEW", "-d", url}, ok);
  // `am start` exits 0 even when it fails; it says "Error:" instead.
  if (!ok || opened.find("Error:") != std::string::npos) {
    throw Error(ErrorKind::failed,
                "The headset did not open the preview in its browser: " + last_line(opened));
  }

  // The record changes only after the headset opened the page, so a failed open leaves the earlier
  // forwarding recorded.
  std::optional<Forward> previous;
  {
    std::lock_guard lock(mutex_);
    auto& slot = forwards_[project_id];
    // A previous forwarding is removed only when its serial or port differs; removing one with the
    // same serial and port would undo the one just made.
    if (!slot.serial.empty() && (slot.serial != serial || slot.port != port)) previous = slot;
    slot = Forward{serial, port, url};
  }
  if (previous) {
    // Runs outside the lock, and its result is not checked.
    run(*adb, {"-s", previous->serial, "reverse", "--remove", "tcp:" + std::to_string(previous->port)}, ok);
  }
  spdlog::info("opened the preview of project {} on a headset over USB", project_id);
  return url;
}

// The record is dropped first, under the lock; true is returned even when adb is gone or the
// removal fails, since the project no longer has a forwarding recorded.
bool Adb::close(const std::string& project_id) {
  Forward forward;
  {
    std::lock_guard lock(mutex_);
    const auto found = forwards_.find(project_id);
    if (found == forwards_.end()) return false;
    forward = found->second;
    forwards_.erase(found);
  }
  const auto adb = program();
  if (!adb) return true;
  bool ok = false;
  run(*adb, {"-s", forward.serial, "reverse", "--remove", "tcp:" + std::to_string(forward.port)}, ok);
  // A headset unplugged since has nothing left to remove.
  if (!ok) spdlog::info("the headset of project {} had no forwarding left to remove", project_id);
  return true;
}

std::optional<std::pair<std::string, std::string>> Adb::opened(const std::string& project_id) const {
  std::lock_guard lock(mutex_);
  const auto found = forwards_.find(project_id);
  if (found == forwards_.end()) return std::nullopt;
  return std::make_pair(found->second.serial, found->second.url);
}

}  // namespace tessary::agent
