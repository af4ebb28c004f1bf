/*
 * Turns the command line and environment into start options and throws StartError on any bad
 * value, so the service never starts half-configured. parse_start reads the arguments first, and
 * help or version returns before anything in the environment is checked. It then requires a port
 * and a strong token, and validates each optional variable in a fixed order. The first failure
 * decides the message. The environment is read through an injected lookup; process_environment
 * wraps getenv for the real process.
 */
#include "service/start_options.hpp"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string_view>

#include "service/state_dir.hpp"

namespace tessary::agent {

// Printed for --help, and after the message of a start error.
const char* const kUsage =
    "Usage: tessary-agent --port N\n"
    "  --port N     listen on 127.0.0.1 port N (0 lets the system choose)\n"
    "Environment:\n"
    "  TESSARY_SIDECAR_TOKEN  the bearer token every request must carry (required)\n"
    "  TESSARY_PARENT_PID     stop when this process ends\n"
    "  TESSARY_TEMPLATES_DIR  the project templates folder\n"
    "  TESSARY_HOME           the state folder (default ~/.tessary)\n"
    "  TESSARY_PROJECTS_ROOT  the projects folder for this run (default ~/Tessary Projects or as chosen)\n"
    "  TESSARY_OPENAI_ISSUER  the address of ChatGPT's sign-in (default https://auth.openai.com)\n"
    "  TESSARY_OPENAI_REDIRECT_PORT  the loopback port of the browser sign-in (default 1455; 0: any)\n"
    "  TESSARY_VUR_BASE_URL   where System One's Vur provider is asked (an OpenAI-compatible address)\n"
    "  TESSARY_CHATGPT_BACKEND  where runs on a ChatGPT plan call the model\n"
    "  TESSARY_HOSTED_URL     Tessary's hosted service (default https://tessary.dev)\n"
    "                         (default https://chatgpt.com/backend-api/codex)\n"
    "  TESSARY_SCENE_BROWSER  the browser that checks that scenes load, instead of the one found\n"
    "  TESSARY_UNITY_EDITORS  more folders of Unity Editors, separated by \":\" (each an editor's folder, "
    "or\n"
    "                         a folder of them like Unity Hub's ~/Unity/Hub/Editor)\n"
    "  TESSARY_UNREAL_ENGINES  more Unreal Engine install folders, separated by \":\"\n"
    "  TESSARY_ADB            the Android debug bridge that opens previews on headsets over USB and\n"
    "                         installs headset apps (default: adb on PATH)\n"
    "  TESSARY_NATIVE_TIME_LIMIT  seconds one engine step (a picture, a build) may take (default 30 minutes\n"
    "                         for a picture, 90 for a build)\n";

Environment process_environment() {
  // Each lookup copies the value. An unset variable gives nullopt, while one that is set but empty
  // gives an empty string; most callers below treat both alike.
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

// Digits only and at most five of them, so from_chars cannot overflow and signs or spaces are
// refused. For example, "65536" passes the length check but fails the range check, and "0" is
// accepted.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

namespace {

std::uint16_t read_port_argument(std::string_view value) {
  if (const auto port = parse_port(value)) return *port;
  throw StartError("--port wants a whole number from 0 to 65535, not \"" + std::string(value) + "\"");
}

// Any local program may knock on the port, so the token must not be guessable: 32 random bytes at least.
constexpr double kMinTokenBits = 256;
// A token that repeats a few characters is no secret, whatever its length.
constexpr std::size_t kMinDistinctCharacters = 8;

// How many bits a token of this length can carry at most, judged by the smallest usual alphabet its
// characters fit (hexadecimal, base64 or any printable character); 0 when it repeats too few characters.
double token_strength_bits(std::string_view token) {
  // Both alphabets are assumed at first, and each is dropped as soon as one character falls
  // outside it. Hex is tried first because it is the smaller alphabet.
  bool hex = true;
  bool base64 = true;
  std::set<char> distinct;
  for (const char c : token) {
    distinct.insert(c);
    const bool digit = c >= '0' && c <= '9';
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    hex = hex && (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    base64 = base64 && (digit || lower || upper || c == '+' || c == '/' || c == '-' || c == '_' || c == '=');
  }
  // A long token such as "abab…" has 2 distinct characters and scores 0 whatever its length.
  if (distinct.size() < kMinDistinctCharacters) return 0;
  // For example, 64 hex characters give 64 × 4 = 256 bits, just enough. 43 base64 characters give
  // 258. 39 characters that fit neither alphabet give about 39 × 6.55 ≈ 256 and still fail, while
  // 40 give about 262.
  const double per_character = hex ? 4.0 : base64 ? 6.0 : std::log2(94.0);
  return per_character * static_cast<double>(token.size());
}

std::string read_token(const Environment& env) {
  const auto token = env("TESSARY_SIDECAR_TOKEN");
  if (!token || token->empty()) {
    throw StartError(
        "TESSARY_SIDECAR_TOKEN is not set: the service refuses to start without the token that "
        "requests must carry");
  }
  // Printable ASCII only: space and control characters are ≤ ' ', and DEL or non-ASCII bytes fail
  // one of the two tests whether char is signed or not.
  for (const char c : *token) {
    if (c <= ' ' || c > '~')
      throw StartError("TESSARY_SIDECAR_TOKEN may hold only printable characters without spaces");
  }
  if (token_strength_bits(*token) < kMinTokenBits) {
    throw StartError(
        "TESSARY_SIDECAR_TOKEN is too weak to guard the service: give it at least 32 random bytes "
        "(for example 64 hexadecimal characters)");
  }
  return *token;
}

// Unset or empty means there is no parent to watch.
std::optional<pid_t> read_parent_pid(const Environment& env) {
  const auto text = env("TESSARY_PARENT_PID");
  if (!text || text->empty()) return std::nullopt;
  long long pid = 0;
  const auto* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, pid);
  // The whole text must be a positive decimal within INT_MAX, so "12x", "-1" and "0" are all
  // refused.
  if (error != std::errc() || stop != end || pid <= 0 || pid > INT_MAX) {
    throw StartError("TESSARY_PARENT_PID must be a process id, not \"" + *text + "\"");
  }
  return static_cast<pid_t>(pid);
}

// A list of full paths separated by ":", as PATH is written; empty entries are left out.
std::vector<std::filesystem::path> read_folder_list(const Environment& env, std::string_view name) {
  // Splits on each ':', so "/a::/b:" yields /a and /b. Relative entries fail, and kept entries are
  // normalised, so "/opt/x/../y" becomes "/opt/y".
  std::vector<std::filesystem::path> folders;
  const auto text = env(name);
  if (!text) return folders;
  std::string_view rest = *text;
  while (true) {
    const std::size_t end = rest.find(':');
    const std::string_view entry = rest.substr(0, end);
    if (!entry.empty()) {
      const std::filesystem::path path(entry);
      if (!path.is_absolute()) {
        throw StartError(std::string(name) + " must list full paths separated by \":\", not \"" +
                         std::string(entry) + "\"");
      }
      folders.push_back(path.lexically_normal());
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return folders;
}

std::optional<std::chrono::seconds> read_time_limit(const Environment& env) {
  const auto text = env("TESSARY_NATIVE_TIME_LIMIT");
  if (!text || text->empty()) return std::nullopt;
  long long seconds = 0;
  const auto* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, seconds);
  // Accepted range is 1 second to one week (604800 seconds).
  if (error != std::errc() || stop != end || seconds <= 0 || seconds > 7 * 24 * 3600) {
    throw StartError("TESSARY_NATIVE_TIME_LIMIT must be a number of seconds (1 or more), not \"" + *text +
                     "\"");
  }
  return std::chrono::seconds(seconds);
}

}  // namespace

StartRequest parse_start(std::span<const std::string_view> args, const Environment& env) {
  StartRequest request;
  std::optional<std::uint16_t> port;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Help or version returns at once, but only when no earlier argument has already thrown.
    if (arg == "--help" || arg == "-h") return {StartAction::ShowHelp, {}};
    if (arg == "--version") return {StartAction::ShowVersion, {}};
    // A second port in either form is refused, for example "--port 1 --port=2".
    if (port && (arg == "--port" || arg.starts_with("--port="))) throw StartError("--port is given twice");
    if (arg == "--port") {
      // A trailing "--port" with nothing after it has no value to read.
      if (i + 1 == args.size()) throw StartError("--port needs a value");
      port = read_port_argument(args[++i]);
    } else if (arg.starts_with("--port=")) {
      // substr(7) skips "--port=", so a bare "--port=" gives an empty value, which parse_port
      // refuses.
      port = read_port_argument(arg.substr(7));
    } else {
      throw StartError("unknown argument \"" + std::string(arg) + "\"");
    }
  }
  // Port 0 is still a valid choice; only a missing option fails here.
  if (!port) throw StartError("--port is missing (give 0 to let the system choose)");

  StartOptions& options = request.options;
  options.port = *port;
  // The token is checked before every other variable, so a weak token is reported even when later
  // values are also wrong.
  options.token = read_token(env);
  options.parent_pid = read_parent_pid(env);
  options.state_dir = locate_state_dir(env);
  if (const auto templates = env("TESSARY_TEMPLATES_DIR")) options.templates_dir = *templates;
  // A home that cannot be located becomes an empty path, which serve replaces with the state
  // folder's parent.
  options.home_dir = locate_home_dir(env).value_or(std::filesystem::path());
  // A value that is set but empty counts as unset, and a relative path fails.
  if (const auto root = env("TESSARY_PROJECTS_ROOT"); root && !root->empty()) {
    const std::filesystem::path path(*root);
    if (!path.is_absolute()) {
      throw StartError("TESSARY_PROJECTS_ROOT must be a full path, not \"" + *root + "\"");
    }
    options.projects_root = path.lexically_normal();
  }
  if (const auto issuer = env("TESSARY_OPENAI_ISSUER"); issuer && !issuer->empty()) {
    // Only the scheme is checked; the rest of the address is kept as given.
    if (!issuer->starts_with("https://") && !issuer->starts_with("http://")) {
      throw StartError("TESSARY_OPENAI_ISSUER must be an http:// or https:// address, not \"" + *issuer +
                       "\"");
    }
    options.openai_issuer = *issuer;
  }
  if (const auto backend = env("TESSARY_CHATGPT_BACKEND"); backend && !backend->empty()) {
    if (!backend->starts_with("https://") && !backend->starts_with("http://")) {
      throw StartError("TESSARY_CHATGPT_BACKEND must be an http:// or https:// address, not \"" + *backend +
                       "\"");
    }
    options.chatgpt_backend = *backend;
  }
  if (const auto hosted = env("TESSARY_HOSTED_URL"); hosted && !hosted->empty()) {
    if (!hosted->starts_with("https://") && !hosted->starts_with("http://")) {
      throw StartError("TESSARY_HOSTED_URL must be an http:// or https:// address, not \"" + *hosted + "\"");
    }
    options.hosted_url = *hosted;
  }
  // Unset lists stay empty.
  options.unity_editors = read_folder_list(env, "TESSARY_UNITY_EDITORS");
  options.unreal_engines = read_folder_list(env, "TESSARY_UNREAL_ENGINES");
  if (const auto adb = env("TESSARY_ADB"); adb && !adb->empty()) {
    // adb must be given as an absolute path; it is not searched for on PATH here.
    if (!std::filesystem::path(*adb).is_absolute())
      throw StartError("TESSARY_ADB must be the full path of adb, not \"" + *adb + "\"");
    options.adb = std::filesystem::path(*adb);
  }
  options.native_time_limit = read_time_limit(env);
  if (const auto port = env("TESSARY_OPENAI_REDIRECT_PORT"); port && !port->empty()) {
    // Parsed with the same rules as --port, so 0 is accepted.
    options.openai_redirect_port = parse_port(*port);
    if (!options.openai_redirect_port)
      throw StartError("TESSARY_OPENAI_REDIRECT_PORT must be a port number, not \"" + *port + "\"");
  }
  return request;
}

}  // namespace tessary::agent
