/*
 * Holds the fixed grant table of the window labelled main and the rule for the child processes the
 * page may start. allowed refuses every other label outright; for main it matches the command
 * exactly against kMain. child_command_allowed accepts only two program names, each with exactly
 * `--port` followed by a decimal port.
 */
#include "permissions.hpp"

#include <algorithm>
#include <array>

namespace tessary::permissions {
namespace {

struct Grant {
  std::string_view facility;  // for reading the table; the check uses the command
  std::string_view command;
};

// The capability of the window `main`.
constexpr std::array kMain{
    Grant{"application information", "app_info"},
    Grant{"events", "event_listen"},
    Grant{"events", "event_unlisten"},
    Grant{"window", "window_set_focus"},
    Grant{"opener", "opener_open"},
    Grant{"opener", "opener_reveal"},
    Grant{"dialog", "dialog_open"},
    Grant{"deep link", "deep_link_current"},
    Grant{"updater", "updater_check"},
    Grant{"updater", "updater_download"},
    Grant{"updater", "updater_install"},
    Grant{"updater", "updater_download_and_install"},
    Grant{"process", "process_restart"},
    Grant{"child processes", "child_spawn"},
    Grant{"child processes", "child_kill"},
    Grant{"host commands", "sidecar_info"},
    Grant{"host commands", "secret_get"},
    Grant{"host commands", "secret_set"},
    Grant{"host commands", "secret_delete"},
};

}  // namespace

bool allowed(std::string_view window_label, std::string_view command) {
  // Labels are compared exactly, so any window other than main has no grants at all.
  if (window_label != "main") return false;
  // Only the command field is compared; the facility names play no part in the decision.
  return std::any_of(kMain.begin(), kMain.end(), [&](const Grant& g) { return g.command == command; });
}

bool child_command_allowed(std::string_view program, const std::vector<std::string>& args,
                           std::string_view shipped_agent) {
  if (program != "tessary-agent" && program != shipped_agent) return false;
  if (args.size() != 2 || args[0] != "--port") return false;
  const std::string& port = args[1];
  // The length limit keeps stoul far from overflow: "99999" parses and is then refused by the
  // range check, while "123456" never reaches stoul.
  if (port.empty() || port.size() > 5) return false;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // Zero is accepted, which is the value agent_command is given when the host starts the agent
  // itself.
  return std::stoul(port) <= 65535;
}

std::string refusal(std::string_view command) {
  return "The page is not allowed to call \"" + std::string(command) + "\".";
}

}  // namespace tessary::permissions
