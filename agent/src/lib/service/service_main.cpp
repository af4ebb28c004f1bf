#include "service/service_main.hpp"

#include <signal.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

#include "http/server.hpp"
#include "process/stop_watch.hpp"
#include "projects/templates.hpp"
#include "service/install_id.hpp"
#include "service/service_routes.hpp"
#include "service/service_state.hpp"
#include "service/start_options.hpp"
#include "service/state_dir.hpp"
#include "util/log.hpp"
#include "util/secure.hpp"

#ifndef TESSARY_VERSION
#error "TESSARY_VERSION must be defined by the build"
#endif

namespace tessary::agent {
namespace {

// Open connections get this long to finish once the service stops; then it leaves anyway, so that a
// stream that never ends cannot keep it alive after its parent is gone.
constexpr std::chrono::milliseconds kShutdownGrace{3000};

int serve(const StartOptions& options) {
  // Before any thread exists: the signal mask is inherited by all of them.
  StopWatch stop_watch(options.parent_pid);
  ensure_sodium();
  prepare_state_dir(options.state_dir);

  Service service{TESSARY_VERSION,
                  load_or_create_install_id(options.state_dir),
                  options.state_dir,
                  options.templates_dir.empty() ? templates_beside_executable() : options.templates_dir,
                  options.home_dir.empty() ? options.state_dir.parent_path() : options.home_dir,
                  options.projects_root};
  if (options.openai_issuer) service.chatgpt.address = *options.openai_issuer;
  if (options.openai_redirect_port) service.chatgpt.redirect_port = *options.openai_redirect_port;
  if (options.chatgpt_backend) service.chatgpt.backend = *options.chatgpt_backend;
  if (options.hosted_url) service.hosted_url = *options.hosted_url;
  service.toolchains.unity_editors = options.unity_editors;
  service.toolchains.unreal_engines = options.unreal_engines;
  service.toolchains.adb = options.adb;
  service.native_time_limit = options.native_time_limit;
  // Before the server and gone after it: the routes use it, and its end stops the package installers.
  ServiceState state(service);
  ServerOptions server_options;
  server_options.token = options.token;
  server_options.port = options.port;
  server_options.on_failure = [&state](const std::string& operation, const std::string& what) {
    state.errors.add("Error", operation + " failed: " + what);
  };
  Server server(std::move(server_options), build_router(service, state));
  const std::uint16_t port = server.bind();

  // The one line the host waits for.
  std::printf("PORT=%u\n", static_cast<unsigned>(port));
  std::fflush(stdout);
  spdlog::info("tessary-agent {} listening on 127.0.0.1:{}", TESSARY_VERSION, port);

  std::thread watcher([&] {
    const StopReason reason = stop_watch.wait();
    if (reason != StopReason::Requested) spdlog::info("{}", describe(reason));
    // Runs end first (each logs that the service stopped it), which also ends their event streams.
    state.runs.shutdown();
    state.native.shutdown();
    if (!server.stop(kShutdownGrace)) {
      spdlog::warn("open connections did not close in time; leaving without them");
      std::fflush(nullptr);
      std::_Exit(kExitOk);
    }
  });
  bool ok = false;
  try {
    ok = server.listen();
  } catch (...) {
    stop_watch.request_stop();
    watcher.join();
    throw;
  }
  stop_watch.request_stop();
  watcher.join();
  if (!ok) {
    spdlog::error("the listening socket failed");
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  StartRequest start;
  try {
    start = parse_start(args, process_environment());
  } catch (const StartError& error) {
    std::fprintf(stderr, "tessary-agent: %s\n%s", error.what(), kUsage);
    return kExitBadStart;
  }
  if (start.action == StartAction::ShowHelp) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (start.action == StartAction::ShowVersion) {
    std::printf("tessary-agent %s\n", TESSARY_VERSION);
    return kExitOk;
  }

  init_logging();
  // A reader that went away must not kill the service on its next write.
  ::signal(SIGPIPE, SIG_IGN);
  try {
    return serve(start.options);
  } catch (const std::exception& error) {
    spdlog::error("tessary-agent cannot run: {}", error.what());
    return kExitFailure;
  }
}

}  // namespace tessary::agent
