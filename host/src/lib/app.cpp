#include "app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "config.hpp"
#include "deep_link.hpp"
#include "gobject.hpp"
#include "keychain.hpp"
#include "log.hpp"
#include "painting.hpp"
#include "sidecar.hpp"
#include "updater_commands.hpp"
#include "vault.hpp"
#include "window.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;

// Everything the application holds for its lifetime. The managed state is named as the host's code
// elsewhere names it; each piece carries its own lock.
struct Application {
  GtkApplication* gtk = nullptr;
  bool automation = false;
  bool startup_probe = false;

  Sidecar sidecar;
  SidecarState sidecar_state;
  Vault vault{std::make_unique<Keychain>(config::kIdentifier)};

  PageChildren page_children;
  UpdateState updates;
  bool restart = false;

  std::map<std::string, std::string> settings;
  std::vector<std::string> start_links;
  std::unique_ptr<MainWindow> window;
  bool built = false;
  std::optional<std::string> build_error;
};

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

// The exit request and the exit itself both come here; only the first finds a handle to kill.
void kill_agent(Application& app) {
  if (auto child = app.sidecar.take()) child->kill();
  app.page_children.kill_all();
}

// Called with every batch of links the desktop hands us.
void open_urls(Application& app, const std::vector<std::string>& links) {
  if (links.empty()) return;
  for (const auto& link : links) log::app()->info("deep link: {}", deep_link::loggable(link));
  if (app.window && app.window->alive()) {
    app.window->bridge().emit("deep-link", links);
    app.window->focus(true);
  }
}

SidecarLaunch agent_launch(const fs::path& executable, const std::map<std::string, std::string>& settings) {
  fs::path resources = executable.parent_path();
  return {resources / config::kAgentExecutable, resources / config::kTemplatesFolder,
          static_cast<long>(getpid()), settings.at("hostedUrl")};
}

std::optional<std::string> set_up(Application& app, const fs::path& executable) {
  if (executable.parent_path().empty()) return "resource dir";

  // A scheme that cannot be registered only means its links will not reach us.
  deep_link::register_schemes(executable);

  auto updater = Updater::create({app.settings.at("updateUrl"), app.settings.at("updatePublicKey"),
                                  config::kVersion, executable.parent_path()});
  if (auto* created = std::get_if<std::unique_ptr<Updater>>(&updater)) {
    app.updates.updater = std::move(*created);
  } else {
    app.updates.disabled_reason = std::get<std::string>(updater);
    log::app()->error("updater disabled: {}", app.updates.disabled_reason);
  }

  std::string error;
  // The watcher runs on the main loop, so its events go straight to the page.
  auto emit = [&app](const std::string& event, const nlohmann::ordered_json& payload) {
    if (app.window && app.window->alive()) app.window->bridge().emit(event, payload);
  };
  if (!spawn_sidecar(agent_launch(executable, app.settings), app.sidecar, app.sidecar_state, emit, error))
    return error;
  return std::nullopt;
}

bool build(Application& app) {
  auto executable = executable_path();
  if (!executable) {
    app.build_error = "resource dir";
    return false;
  }
  WindowOptions options;
  options.settings = app.settings;
  options.automation = app.automation;
  options.data_folder = (fs::path(g_get_user_data_dir()) / config::kIdentifier / "webview").string();
  options.cache_folder = (fs::path(g_get_user_cache_dir()) / config::kIdentifier / "webview").string();
  app.window = std::make_unique<MainWindow>(app.gtk, options);
  if (app.startup_probe) {
    app.window->bridge().on_first_command = [] {
      std::fputs("startup-probe: first-command\n", stdout);
      std::fflush(stdout);
    };
  }
  register_commands(app.window->bridge(), {
                                              .sidecar_state = app.sidecar_state,
                                              .vault = app.vault,
                                              .start_links = app.start_links,
                                              .agent = agent_launch(*executable, app.settings),
                                              .children = app.page_children,
                                              .parent_window = [&app]() -> GtkWindow* {
                                                return app.window && app.window->alive() ? app.window->gtk()
                                                                                         : nullptr;
                                              },
                                              .focus_window =
                                                  [&app] {
                                                    if (app.window && app.window->alive())
                                                      app.window->focus(true);
                                                  },
                                              .restart =
                                                  [&app] {
                                                    // The new process starts once this one has let go of the
                                                    // bus name.
                                                    app.restart = true;
                                                    kill_agent(app);
                                                    g_application_quit(G_APPLICATION(app.gtk));
                                                  },
                                          });
  register_updater_commands(app.window->bridge(), app.updates);
  app.window->load();

  if (auto error = set_up(app, *executable)) {
    app.build_error = *error;
    app.window.reset();
    kill_agent(app);
    return false;
  }
  app.window->show();
  app.built = true;
  open_urls(app, app.start_links);
  return true;
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto& app = *static_cast<Application*>(data);
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  g_strfreev(argv);

  if (!app.built) {
    app.start_links = deep_link::links_in(args);
    if (!build(app)) return 1;
    return 0;
  }
  // A second launch: its links arrive as opened links, and the window takes the focus.
  open_urls(app, deep_link::links_in(args));
  if (app.window && app.window->alive()) app.window->focus(false);
  return 0;
}

gboolean on_exit_signal(gpointer data) {
  auto& app = *static_cast<Application*>(data);
  kill_agent(app);
  g_application_quit(G_APPLICATION(app.gtk));
  return G_SOURCE_CONTINUE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  kill_agent(*static_cast<Application*>(data));
  return FALSE;
}

void on_window_added(GtkApplication*, GtkWindow* window, gpointer data) {
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), data);
}

void on_shutdown(GApplication*, gpointer data) {
  auto& app = *static_cast<Application*>(data);
  kill_agent(app);
  app.updates.updater.reset();  // its callbacks talk to the window
  app.window.reset();
}

}  // namespace

int run(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  Application app;
  // Taken now: once an update has replaced the file, /proc/self/exe names the old, deleted one, and a
  // restart through it would start the old version again.
  const std::optional<fs::path> self = executable_path();
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") app.automation = true;
  }
  const char* probe = std::getenv("TESSARY_STARTUP_PROBE");
  app.startup_probe = probe && std::string_view(probe) == "1";
  app.settings = config::resolve_settings(config::process_environment());
  const bool cpu_painting = painting::choose();

  // One application per user session: a second launch hands its arguments to the first over the bus.
  app.gtk = gtk_application_new(config::kIdentifier, G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app.gtk, "command-line", G_CALLBACK(on_command_line), &app);
  g_signal_connect(app.gtk, "window-added", G_CALLBACK(on_window_added), &app);
  g_signal_connect(app.gtk, "shutdown", G_CALLBACK(on_shutdown), &app);

  log::install(log::default_folder() / "tessary.log");
  if (cpu_painting) log::app()->info("no GPU render node: the web view paints on the processor");

  // Stopping the host from outside is an exit request like closing the window.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_exit_signal, &app);

  int status = g_application_run(G_APPLICATION(app.gtk), argc, argv);
  kill_agent(app);
  app.updates.updater.reset();
  app.window.reset();
  g_object_unref(app.gtk);

  if (app.build_error) {
    std::fprintf(stderr, "error while building tessary desktop: %s\n", app.build_error->c_str());
    return 1;
  }
  if (app.restart) {
    log::app()->info("restarting");
    spdlog::shutdown();
    execv(self ? self->c_str() : "/proc/self/exe", argv);
    std::fprintf(stderr, "Tessary could not restart itself: %s\n", std::strerror(errno));
    return 1;
  }
  return status;
}

}  // namespace tessary
