// The host commands the page calls through the bridge.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge.hpp"
#include "sidecar.hpp"
#include "vault.hpp"

namespace tessary {

// Agent processes the page started itself; it may kill only these.
class PageChildren {
 public:
  void add(std::shared_ptr<ChildProcess> child);
  std::shared_ptr<ChildProcess> take(int pid);
  void kill_all();

 private:
  std::mutex lock_;
  std::map<int, std::shared_ptr<ChildProcess>> children_;
};

struct CommandContext {
  SidecarState& sidecar_state;
  Vault& vault;
  const std::vector<std::string>& start_links;
  SidecarLaunch agent;  // how the shipped agent is started
  PageChildren& children;
  std::function<GtkWindow*()> parent_window;  // for dialogs; may yield null
  std::function<void()> focus_window;         // raises the main window; nothing when it is gone
  std::function<void()> restart;
};

void register_commands(Bridge& bridge, CommandContext context);

}  // namespace tessary
