/*
 * Tests the allow lists: which child commands may be started, and which commands each window may
 * call.
 */
#include "permissions.hpp"

#include <gtest/gtest.h>

namespace tessary::permissions {
namespace {

// Allowed are only the bare name or the exact shipped path, followed by exactly "--port" and a
// plain decimal from 0 to 65535 with no sign or extra text; other paths and programs are refused.
TEST(ChildProcesses, OnlyTheShippedAgentWithAPortMayBeStarted) {
  const std::string shipped = "/opt/tessary/tessary-agent";
  struct Case {
    std::string program;
    std::vector<std::string> args;
    bool allowed;
  };
  const std::vector<Case> cases{
      {"tessary-agent", {"--port", "0"}, true},
      {shipped, {"--port", "8080"}, true},
      {"tessary-agent", {"--port", "65535"}, true},
      {"tessary-agent", {"--port", "65536"}, false},
      {"tessary-agent", {"--port", "-1"}, false},
      {"tessary-agent", {"--port", "+80"}, false},
      {"tessary-agent", {"--port", "80 --evil"}, false},
      {"tessary-agent", {"--port", ""}, false},
      {"tessary-agent", {"--port"}, false},
      {"tessary-agent", {"--port", "1", "--x"}, false},
      {"tessary-agent", {"--host", "1"}, false},
      {"/usr/bin/tessary-agent", {"--port", "0"}, false},
      {"sh", {"--port", "0"}, false},
      {"../tessary-agent", {"--port", "0"}, false},
  };
  for (const auto& c : cases) {
    // The message gives the program and the argument count so a failing case can be found.
    EXPECT_EQ(child_command_allowed(c.program, c.args, shipped), c.allowed)
        << c.program << " " << c.args.size();
  }
}

// The window "main" gets every listed command and a window with any other label gets none;
// commands outside the list are refused even for main.
TEST(Permissions, TheMainWindowMayUseItsFacilitiesAndNothingElse) {
  for (const char* command :
       {"sidecar_info", "secret_get", "secret_set", "secret_delete", "opener_open", "opener_reveal",
        "dialog_open", "deep_link_current", "updater_check", "process_restart", "child_spawn", "child_kill",
        "app_info", "event_listen", "window_set_focus"}) {
    EXPECT_TRUE(allowed("main", command)) << command;
    EXPECT_FALSE(allowed("other", command)) << command;
  }
  for (const char* command : {"process_exit", "dialog_message", "dialog_save", "shell_execute", "fs_read"}) {
    EXPECT_FALSE(allowed("main", command)) << command;
  }
}

}  // namespace
}  // namespace tessary::permissions
