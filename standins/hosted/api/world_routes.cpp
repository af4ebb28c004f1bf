// World generation for signed-in accounts: a prompt becomes a Gaussian-splat world (the splat, its
// world.json and, when it has one, a collision mesh) made by the world generator script, kept in the data
// folder under the account and served back to the same account only.
//
// The generator is an outside program that can hang or fail, so a generation runs in a process group of
// its own with a time limit, one at a time per account, into a folder that takes the world's own name only
// once the generator has finished with every file: a reader never sees half a world.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "routes.hpp"
#include "rules.hpp"

namespace hosted::api {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxPromptChars = 1000;
constexpr std::size_t kMaxMessageBytes = 4000;  // of the generator's complaint, passed on to the caller
constexpr std::size_t kMaxWorldFiles = 16;
constexpr std::size_t kMaxNameChars = 40;

// The world's name as a folder would take it: the prompt's first words, lower case, dashes between.
std::string name_for(const std::string& prompt) {
  std::string name;
  bool dash = false;
  for (const char c : prompt) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 && std::isalnum(byte) != 0) {
      if (dash && !name.empty()) {
        if (name.size() + 1 >= kMaxNameChars) break;
        name.push_back('-');
      }
      dash = false;
      name.push_back(static_cast<char>(std::tolower(byte)));
      if (name.size() >= kMaxNameChars) break;
    } else {
      dash = true;
    }
  }
  return name.empty() ? "world" : name;
}

// The seed the generator gets: the same prompt always makes the same world.
std::uint32_t seed_for(const std::string& prompt) {
  std::uint32_t hash = 2166136261u;
  for (const char c : prompt) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash & 0x7fffffffu;
}

// A world id as this stand-in makes them (a version-4 UUID); anything else is not looked up on disk.
bool is_world_id(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : std::isxdigit(static_cast<unsigned char>(id[i])) == 0) return false;
  }
  return true;
}

bool is_file_name(const std::string& name) {
  if (name.empty() || name.size() > 100 || name.front() == '.') return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) == 0 && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

std::string content_type_of(const std::string& name) {
  if (name.ends_with(".json")) return "application/json";
  if (name.ends_with(".glb")) return "model/gltf-binary";
  return "application/octet-stream";
}

struct Generated {
  bool ok = false;
  bool timed_out = false;
  std::string message;  // what the generator said on stderr, when it failed
};

// Runs the generator into `out` and waits for it, at most `limit`. A `.mjs` or `.js` script runs with node;
// anything else is run itself.
Generated run_generator(const fs::path& generator, const std::string& prompt, std::uint32_t seed,
                        const fs::path& out, std::chrono::seconds limit) {
  std::vector<std::string> arguments;
  const std::string extension = generator.extension().string();
  if (extension == ".mjs" || extension == ".js" || extension == ".cjs") arguments.push_back("node");
  arguments.insert(arguments.end(), {generator.string(), "--prompt", prompt, "--seed", std::to_string(seed),
                                     "--out", out.string()});
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int errors[2];
  if (::pipe2(errors, O_CLOEXEC) != 0) return {false, false, "cannot start the world generator"};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(errors[0]);
    ::close(errors[1]);
    return {false, false, "cannot start the world generator"};
  }
  if (pid == 0) {
    // Its own group, so that the time limit stops whatever it started too.
    ::setpgid(0, 0);
    const int nothing = ::open("/dev/null", O_RDWR);
    ::dup2(nothing, STDIN_FILENO);
    ::dup2(nothing, STDOUT_FILENO);
    ::dup2(errors[1], STDERR_FILENO);
    ::execvp(argv[0], argv.data());
    const std::string why = std::string("cannot run ") + argv[0] + "\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, why.data(), why.size());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(errors[1]);

  Generated result;
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd watched{errors[0], POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    std::array<char, 4096> buffer{};
    const ssize_t got = ::read(errors[0], buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // it closed its stderr: it ended (or is about to)
    if (said.size() < kMaxMessageBytes) said.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(errors[0]);
  if (result.timed_out) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (result.timed_out) return result;
  if (said.size() > kMaxMessageBytes) said.resize(kMaxMessageBytes);
  while (!said.empty() && std::isspace(static_cast<unsigned char>(said.back())) != 0) said.pop_back();
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!result.ok) {
    result.message = said.empty()
                         ? (WIFEXITED(status) ? "it ended with status " + std::to_string(WEXITSTATUS(status))
                                              : "it was stopped by a signal")
                         : said;
  }
  return result;
}

// The accounts that have a generation under way.
struct Busy {
  std::mutex mutex;
  std::set<std::string> users;
};

// Holds an account's one generation slot for as long as it lives.
class Slot {
 public:
  Slot(Busy& busy, std::string user) : busy_(busy), user_(std::move(user)) {
    std::lock_guard lock(busy_.mutex);
    taken_ = busy_.users.insert(user_).second;
  }
  ~Slot() {
    if (!taken_) return;
    std::lock_guard lock(busy_.mutex);
    busy_.users.erase(user_);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  bool taken() const { return taken_; }

 private:
  Busy& busy_;
  std::string user_;
  bool taken_ = false;
};

fs::path user_folder(const Services& services, const std::string& user_id) {
  return services.settings.data / "worlds" / user_id;
}

Json files_of(const fs::path& folder, const std::string& base, const std::string& id) {
  Json files = Json::array();
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && !entry.is_symlink() && is_file_name(entry.path().filename().string())) {
      found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  for (const fs::path& file : found) {
    const std::string name = file.filename().string();
    files.push_back({{"name", name},
                     {"bytes", fs::file_size(file)},
                     {"url", base + "/api/worlds/" + id + "/files/" + name}});
  }
  return files;
}

void generate(Services& services, Busy& busy, const httplib::Request& request, httplib::Response& response) {
  const auto account = signed_in(services, request, response);
  if (!account) return;
  if (request.body.size() > kMaxBodyBytes) return error_reply(response, 413, "The request is too large.");
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object()) return error_reply(response, 400, "The request body is not a JSON object.");
  const auto found = body.find("prompt");
  if (found == body.end() || !found->is_string()) {
    return error_reply(response, 400, "Say what the world should be: prompt is required, as text.");
  }
  const std::string prompt = trimmed(found->get<std::string>());
  if (prompt.empty()) return error_reply(response, 400, "Say what the world should be: the prompt is empty.");
  if (prompt.size() > kMaxPromptChars) {
    return error_reply(
        response, 400,
        "The prompt is too long for a world (at most " + std::to_string(kMaxPromptChars) + " characters).");
  }
  Slot slot(busy, account->id);
  if (!slot.taken()) {
    return error_reply(response, 429, "A world is already being made for you; wait until it is ready.");
  }
  const fs::path& generator = services.settings.worldgen;
  if (std::error_code missing; !fs::is_regular_file(generator, missing)) {
    return error_reply(response, 502, "The world generator is not installed (" + generator.string() + ").");
  }

  const std::string id = random_uuid();
  const fs::path folder = user_folder(services, account->id);
  const fs::path part = folder / ("." + id + ".part");
  fs::create_directories(part);
  const Generated made =
      run_generator(generator, prompt, seed_for(prompt), part, services.settings.worldgen_timeout);
  std::error_code ignored;
  if (!made.ok) {
    fs::remove_all(part, ignored);
    if (made.timed_out) {
      return error_reply(response, 504,
                         "Making the world took longer than " +
                             std::to_string(services.settings.worldgen_timeout.count()) +
                             " seconds, so it was stopped.");
    }
    return error_reply(response, 502, "The world generator failed: " + made.message);
  }
  // What a world must hold for the app to show it: its description, and the splat that names.
  const Json description = [&] {
    std::ifstream file(part / "world.json");
    return Json::parse(file, nullptr, false);
  }();
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(part)) ++count;
  const std::string splat =
      description.is_object() && description.contains("file") && description["file"].is_string()
          ? description["file"].get<std::string>()
          : "";
  if (!is_file_name(splat) || !fs::is_regular_file(part / splat) || count > kMaxWorldFiles) {
    fs::remove_all(part, ignored);
    return error_reply(response, 502,
                       "The world generator made no usable world (a world.json naming its splat file).");
  }
  fs::rename(part, folder / id);
  const std::string name = name_for(prompt);
  std::ofstream(folder / (id + ".json")) << Json{{"name", name}, {"prompt", prompt}}.dump();
  response.status = 201;
  response.set_content(Json{{"id", id},
                            {"name", name},
                            {"prompt", prompt},
                            {"files", files_of(folder / id, ApiContext::base_url(request), id)}}
                           .dump(),
                       "application/json");
}

void serve_file(Services& services, const httplib::Request& request, httplib::Response& response) {
  const auto account = signed_in(services, request, response);
  if (!account) return;
  const std::string id = request.matches[1].str();
  const std::string name = request.matches[2].str();
  const fs::path file = user_folder(services, account->id) / id / name;
  std::error_code error;
  if (!is_world_id(id) || !is_file_name(name) || !fs::is_regular_file(fs::symlink_status(file, error))) {
    return error_reply(response, 404, "You have no world file " + id + "/" + name + ".");
  }
  auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
  const auto size = static_cast<std::size_t>(fs::file_size(file));
  response.status = 200;
  response.set_content_provider(
      size, content_type_of(name), [stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::array<char, 64 * 1024> buffer{};
        stream->seekg(static_cast<std::streamoff>(offset));
        stream->read(buffer.data(), static_cast<std::streamsize>(std::min(length, buffer.size())));
        const auto got = stream->gcount();
        if (got <= 0) return false;
        sink.write(buffer.data(), static_cast<std::size_t>(got));
        return true;
      });
}

}  // namespace

void add_world_routes(httplib::Server& server, const ApiContext& context) {
  Services& services = context.services;
  auto busy = std::make_shared<Busy>();
  server.Post("/api/worlds", [&services, busy](const httplib::Request& request, httplib::Response& response) {
    generate(services, *busy, request, response);
  });
  server.Get(R"(/api/worlds/([^/]+)/files/([^/]+))",
             [&services](const httplib::Request& request, httplib::Response& response) {
               serve_file(services, request, response);
             });
}

}  // namespace hosted::api
