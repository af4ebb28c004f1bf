/*
 * Turns the text of `adb devices -l` into one AdbDevice per device line. The output is cut at
 * newlines, and each line is split into whitespace-separated words. The serial, state and model
 * are then read from those words by position and by prefix.
 */
#include "process/adb_devices.hpp"

#include <algorithm>
#include <cctype>

namespace tessary::agent {
namespace {

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> found;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    const std::size_t start = at;
    while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    if (at > start) found.emplace_back(line.substr(start, at - start));
  }
  return found;
}

}  // namespace

std::vector<AdbDevice> parse_adb_devices(std::string_view output) {
  std::vector<AdbDevice> devices;
  std::size_t at = 0;
  // `<=` lets a last line without a newline be read; an empty output or a trailing newline yields
  // one empty line, which the check below skips.
  while (at <= output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = output.substr(at, end - at);
    at = end + 1;
    const std::vector<std::string> parts = words(line);
    // Lines with fewer than two words are dropped here too, whatever they hold.
    if (parts.size() < 2 || parts[0] == "*" || parts[0].starts_with("*") ||
        (parts[0] == "List" && parts[1] == "of")) {
      continue;
    }
    AdbDevice device{parts[0], "", parts[1]};
    // A device the user may not open says so in words: "no permissions (…)".
    if (parts[1] == "no" && parts.size() > 2 && parts[2] == "permissions") device.state = "no permissions";
    // With several model: words the last one wins; "model:Quest_3" becomes "Quest 3".
    for (std::size_t i = 2; i < parts.size(); ++i) {
      if (parts[i].starts_with("model:")) {
        device.model = parts[i].substr(6);
        std::replace(device.model.begin(), device.model.end(), '_', ' ');
      }
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace tessary::agent
