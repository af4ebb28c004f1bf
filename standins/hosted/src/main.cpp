// tessary-hosted-standin: the hosted services (account service, hosted API, analytics collector, hosted
// agent) on one port of 127.0.0.1, keeping everything in one data folder so a restart loses nothing.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "api/hosted_api.hpp"
#include "areas.hpp"
#include "replies.hpp"

namespace {

// Printed after any rejected option and when --data is missing.
constexpr const char* usage =
    "usage: tessary-hosted-standin --data <folder> [--port <n>] [--publishable-key <key>]\n"
    "         [--analytics-key <key>] [--agent-upstream <base url> --agent-upstream-key <key>]\n"
    "         [--token-lifetime <seconds>] [--starting-credits <n>] [--prices <file.json>]\n"
    "         [--worldgen <make-world.mjs>] [--worldgen-timeout <seconds>]\n";

// True only when the whole text is one integer. stoll stops at the first character it cannot use,
// so "12x" leaves used at 2 of 3 and fails. Empty or out-of-range text makes stoll throw, and that
// is caught here.
bool parse_number(const std::string& text, std::int64_t& value) {
  try {
    std::size_t used = 0;
    value = std::stoll(text, &used);
    return used == text.size();
  } catch (const std::exception&) {
    return false;
  }
}

// Fills `settings` and `port` from the command line; false (after saying why) when it is not usable.
bool parse_arguments(int argc, char** argv, hosted::Settings& settings, int& port) {
  // Every option takes exactly one value, so the loop reads names and values in pairs.
  for (int at = 1; at < argc; ++at) {
    const std::string name = argv[at];
    if (at + 1 >= argc) {
      std::cerr << "tessary-hosted-standin: " << name << " needs a value\n";
      return false;
    }
    // Moves past the value so the next pass reads the next option's name.
    const std::string value = argv[++at];
    std::int64_t number = 0;
    if (name == "--data") {
      settings.data = value;
    } else if (name == "--port" && parse_number(value, number) && number >= 0 && number < 65536) {
      port = static_cast<int>(number);
    } else if (name == "--publishable-key" && !value.empty()) {
      settings.publishable_key = value;
    } else if (name == "--analytics-key" && !value.empty()) {
      settings.analytics_key = value;
    } else if (name == "--agent-upstream") {
      settings.agent_upstream = value;
      while (settings.agent_upstream.ends_with('/')) settings.agent_upstream.pop_back();
    } else if (name == "--agent-upstream-key") {
      settings.agent_upstream_key = value;
    } else if (name == "--token-lifetime" && parse_number(value, number) && number > 0) {
      settings.token_lifetime = number;
    } else if (name == "--starting-credits" && parse_number(value, number) && number >= 0) {
      settings.starting_credits = number;
    } else if (name == "--worldgen" && !value.empty()) {
      settings.worldgen = value;
    } else if (name == "--worldgen-timeout" && parse_number(value, number) && number > 0) {
      settings.worldgen_timeout = std::chrono::seconds(number);
    } else if (name == "--prices") {
      std::ifstream file(value);
      // Parsing without exceptions yields a discarded value for bad or unreadable input. That
      // value is not an object, so it fails the check below.
      auto prices = nlohmann::json::parse(file, nullptr, false);
      const auto usable = [](const nlohmann::json& price) {
        return price.is_object() && price.value("inputCredits", nlohmann::json()).is_number() &&
               price.value("outputCredits", nlohmann::json()).is_number();
      };
      // An empty object rejects the whole file, and so does any model whose price lacks a numeric
      // inputCredits or outputCredits.
      bool all_usable = prices.is_object() && !prices.empty();
      if (all_usable) {
        for (const auto& [model, price] : prices.items()) all_usable = all_usable && usable(price);
      }
      if (!file || !all_usable) {
        std::cerr << "tessary-hosted-standin: the prices file " << value
                  << " is not a JSON object {model: {inputCredits, outputCredits}}\n";
        return false;
      }
      settings.prices = std::move(prices);
    } else {
      std::cerr << "tessary-hosted-standin: cannot use " << name << " " << value << "\n" << usage;
      return false;
    }
  }
  // --data has no default, so it is checked only after all options are read.
  if (settings.data.empty()) {
    std::cerr
        << "tessary-hosted-standin: --data <folder> is needed (everything the stand-in keeps goes there)\n"
        << usage;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  hosted::Settings settings;
  // The built-in generator path is set before parsing so that --worldgen can replace it.
  settings.worldgen = TESSARY_DEFAULT_WORLDGEN;
  int port = 0;
  // Exit code 2 means the command line was unusable; 1 means a failure while starting or serving.
  if (!parse_arguments(argc, argv, settings, port)) return 2;

  // SIGTERM and SIGINT are taken by one thread that stops the server, so the database is closed cleanly;
  // they are blocked before any other thread starts so that no other thread receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A client that disconnects mid-reply would otherwise end the process with SIGPIPE. With the
  // signal ignored, the write just fails.
  signal(SIGPIPE, SIG_IGN);

  try {
    // Opening the database, running migrations or loading the token secret can throw. The catch at
    // the end turns that into exit code 1.
    hosted::Services services(std::move(settings));
    httplib::Server server;
    // Any exception escaping a route handler becomes a 500 JSON error carrying its message, which
    // is also logged to stderr.
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
          std::string message = "unknown error";
          try {
            std::rethrow_exception(error);
          } catch (const std::exception& caught) {
            message = caught.what();
          } catch (...) {
          }
          std::cerr << "tessary-hosted-standin: " << message << "\n";
          hosted::reply_error(response, 500, "The hosted stand-in failed: " + message);
        });
    server.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
      // Only an empty 404 is replaced, so a handler that sets its own error body keeps it.
      if (response.body.empty() && response.status == 404) {
        hosted::reply_error(response, 404, "Nothing is at " + request.path + " on the hosted stand-in.");
      }
    });
    hosted::add_cors(server);
    hosted::add_account_service(server, services);
    hosted::add_analytics(server, services);
    hosted::add_hosted_agent(server, services);
    hosted::add_fast(server, services);
    hosted::add_hosted_api(server, services);

    // With port 0 the library picks a free port and returns it, or a negative number on failure. A
    // fixed port is returned as given once bound.
    const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                                : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
      std::cerr << "tessary-hosted-standin: cannot listen on 127.0.0.1"
                << (port ? ":" + std::to_string(port) : "") << "\n";
      return 1;
    }
    // sigwait takes SIGTERM or SIGINT from the blocked set. Stopping the server makes
    // listen_after_bind return on the main thread, so Services is destroyed and the database
    // closed on the normal path.
    std::thread stopper([&] {
      int received = 0;
      sigwait(&stop_signals, &received);
      server.stop();
    });
    // The port line is flushed at once, so whatever reads standard output learns the bound port,
    // including one chosen by the system.
    std::printf("PORT=%d\n", bound);
    std::fflush(stdout);
    const bool clean = server.listen_after_bind();
    // When the server ended on its own, the stopper still waits: wake it.
    if (stopper.joinable()) {
      // SIGTERM is still blocked in that thread, so sigwait takes it instead of it ending the
      // process.
      pthread_kill(stopper.native_handle(), SIGTERM);
      stopper.join();
    }
    return clean ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "tessary-hosted-standin: " << error.what() << "\n";
    return 1;
  }
}
