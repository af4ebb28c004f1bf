#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::agent {

// Reads one environment variable; nothing when it is not set.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The environment of this process.
Environment process_environment();

// A reason not to start, worded for the person who started the service. Leads to exit code 2.
class StartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Everything the service needs to know before it listens.
struct StartOptions {
  std::uint16_t port = 0;               // 0: the system chooses a free port
  std::string token;                    // TESSARY_SIDECAR_TOKEN, never logged
  std::optional<pid_t> parent_pid;      // TESSARY_PARENT_PID: stop when this process ends
  std::filesystem::path state_dir;      // TESSARY_HOME, else ~/.tessary
  std::filesystem::path templates_dir;  // TESSARY_TEMPLATES_DIR, empty when not given
  std::filesystem::path home_dir;       // HOME, else the password database; empty when neither tells
  std::optional<std::filesystem::path> projects_root;  // TESSARY_PROJECTS_ROOT, when set
  std::optional<std::string> openai_issuer;            // TESSARY_OPENAI_ISSUER: ChatGPT's sign-in
  std::optional<std::uint16_t> openai_redirect_port;   // TESSARY_OPENAI_REDIRECT_PORT
  std::optional<std::string> chatgpt_backend;          // TESSARY_CHATGPT_BACKEND: where a ChatGPT plan runs
  std::optional<std::string> hosted_url;               // TESSARY_HOSTED_URL: Tessary's hosted service
  std::vector<std::filesystem::path> unity_editors;    // TESSARY_UNITY_EDITORS: more Unity Editor folders
  std::vector<std::filesystem::path> unreal_engines;   // TESSARY_UNREAL_ENGINES: more Unreal Engine folders
  std::optional<std::filesystem::path> adb;            // TESSARY_ADB: the adb to install headset apps with
  std::optional<std::chrono::seconds>
      native_time_limit;  // TESSARY_NATIVE_TIME_LIMIT: one engine step at most
};

enum class StartAction { Serve, ShowHelp, ShowVersion };

struct StartRequest {
  StartAction action = StartAction::Serve;
  StartOptions options;  // filled only for Serve
};

// Reads the command line (without the program name) and the environment. Throws StartError.
StartRequest parse_start(std::span<const std::string_view> args, const Environment& env);

// A port written in decimal digits only, 0 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

extern const char* const kUsage;

}  // namespace tessary::agent
