#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessary::agent {

// What the Android debug bridge says of the devices plugged in: the headset delivery lists and opens them,
// the native build installs onto the first that is ready.

struct AdbDevice {
  std::string serial;
  std::string model;  // empty when the bridge does not say
  std::string state;  // "device", "unauthorized", "offline", …
};

// The device lines of `adb devices -l` ("SERIAL  STATE  usb:… product:… model:Quest_3 device:…"), models
// with their underscores turned back into spaces; the banner and daemon notes are skipped.
std::vector<AdbDevice> parse_adb_devices(std::string_view output);

}  // namespace tessary::agent
