#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/api.hpp"
#include "process/adb_devices.hpp"

namespace tessary::agent {

// Headsets plugged in over USB, through the Android debug bridge. The preview's loopback port is carried to
// the headset with `adb reverse`, so the headset's browser opens http://localhost:P/ as a page of its own
// computer: a secure context for WebXR without any certificate.
//
// The bridge is the one the service was told to use (TESSARY_ADB), else `adb` on the PATH of the
// environment the service was given. Every call is bounded in time; a serial is a command argument, so only
// what serials are made of is let through.

// Whether `serial` can be handed to adb as it is: letters, digits and the punctuation of serials and
// network devices (. : _ -), not starting with a dash, at most 128 characters.
bool valid_adb_serial(std::string_view serial);

// Throws Error: invalid, in the user's words, unless valid_adb_serial(serial).
void require_adb_serial(const std::string& serial);

class Adb {
 public:
  // `chosen`: the bridge the service was told to use (TESSARY_ADB); without it, `adb` on the PATH of `env`.
  Adb(std::vector<std::string> env, std::optional<std::filesystem::path> chosen);

  // {adb, devices: [{serial, model?, state}], error?}: never throws; a bridge that fails says why in
  // `error`.
  Json devices();

  // Carries the headset's localhost:`port` to this computer's and opens http://localhost:P/ in its browser;
  // returns that address. Throws Error: invalid for a malformed serial, not_found when adb is missing or the
  // device is gone, conflict when it is not ready (unauthorized, offline), failed when adb refuses.
  std::string open(const std::string& project_id, const std::string& serial, std::uint16_t port);

  // Removes the project's forwarding; false when it had none.
  bool close(const std::string& project_id);

  // The project's forwarding: its serial and address.
  std::optional<std::pair<std::string, std::string>> opened(const std::string& project_id) const;

 private:
  std::optional<std::filesystem::path> program() const;
  std::string run(const std::filesystem::path& adb, const std::vector<std::string>& args, bool& ok) const;

  std::vector<std::string> env_;
  std::optional<std::filesystem::path> chosen_;
  mutable std::mutex mutex_;
  struct Forward {
    std::string serial;
    std::uint16_t port;
    std::string url;
  };
  std::map<std::string, Forward> forwards_;
};

}  // namespace tessary::agent
