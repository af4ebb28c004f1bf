/*
 * Shared helpers for the agent loop tests. StandinProcess starts a helper program and learns its
 * port from the first line it prints, and ModelStandin uses one to load a script of model turns
 * and read back the requests it received. MemoryChannel collects emitted events and queues
 * steering texts and approval answers under one mutex, waking any waiter through a single
 * condition variable. The free functions build a project folder, a run request aimed at the
 * ModelStandin's base URL, and scripted turns; ProjectService drives a real service through its
 * HTTP routes.
 */
#include "agent_loop_support.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessary::agent::runs::loop_testing {

namespace {
// Reached only when something is broken.
constexpr std::chrono::seconds kPatience{30};
}  // namespace

// argv holds pointers into `arguments`, which stay alive until the child has exec'd. The child's
// stdout goes into the pipe and it exits with 127 if execv fails; the parent reads byte by byte up
// to the first newline or end of input. That line must look like "PORT=41234"; anything else,
// including the empty line left by a failed exec, terminates and reaps the child and throws.
StandinProcess::StandinProcess(const char* program, const std::string& name,
                               const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execv(program, argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  if (!line.starts_with("PORT=")) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the " + name + " stand-in did not start: " + line);
  }
  // The number after the five characters of "PORT=": "PORT=41234" gives port 41234.
  port_ = std::stoi(line.substr(5));
}

// Terminates the helper and waits for it, so no child outlives the object.
StandinProcess::~StandinProcess() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

ModelStandin::ModelStandin() : process_(TESSARY_MODEL_STANDIN, "model") {}

// Loads the script of turns the helper plays back; a failed connection or a non-200 status throws
// instead of letting the test go on without a script.
void ModelStandin::play(const Json& script) {
  httplib::Client client("127.0.0.1", port());
  const auto result = client.Post("/script", script.dump(), "application/json");
  if (!result || result->status != 200) throw std::runtime_error("the stand-in refused the script");
}

// Returns every request the helper has received, as the JSON array it serves; callers such as
// request_messages pick out chat requests from it.
Json ModelStandin::requests() const {
  httplib::Client client("127.0.0.1", port());
  const auto result = client.Get("/requests");
  if (!result || result->status != 200) throw std::runtime_error("the stand-in gave no requests");
  return Json::parse(result->body);
}

// The sequence number is the event's index, starting at 0. react_ is called after the lock is
// released, so a reaction may call steer, answer or cancel on this channel without deadlocking on
// the non-recursive mutex.
long long MemoryChannel::emit(Json event) {
  long long seq = 0;
  {
    std::lock_guard lock(mutex_);
    seq = static_cast<long long>(events_.size());
    events_.push_back(event);
  }
  changed_.notify_all();
  if (react_) react_(event);
  return seq;
}

// Drains the queue in arrival order; a second call with nothing new returns an empty list.
std::vector<std::string> MemoryChannel::take_steering() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts(steering_.begin(), steering_.end());
  steering_.clear();
  return texts;
}

// Blocks with no time limit until an answer for this call id arrives or the channel is cancelled.
// Cancellation wins even when an answer is already stored, and answers are kept, so asking again
// for the same id returns the same answer.
bool MemoryChannel::wait_for_approval(const std::string& tool_call_id) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return answers_.contains(tool_call_id) || cancel_.cancelled(); });
  if (cancel_.cancelled()) return false;
  return answers_[tool_call_id];
}

void MemoryChannel::steer(std::string text) {
  {
    std::lock_guard lock(mutex_);
    steering_.push_back(std::move(text));
  }
  changed_.notify_all();
}

void MemoryChannel::answer(const std::string& tool_call_id, bool approved) {
  {
    std::lock_guard lock(mutex_);
    answers_[tool_call_id] = approved;
  }
  changed_.notify_all();
}

// The cancellation flag is not guarded by mutex_; taking and releasing the lock before notifying
// means a waiter that had just found the flag unset is already waiting and will get the
// notification.
void MemoryChannel::cancel() {
  cancel_.cancel();
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

// Returns a copy taken under the lock, so callers can iterate while other threads keep emitting.
std::vector<Json> MemoryChannel::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// Events without a "type" field appear as empty strings.
std::vector<std::string> MemoryChannel::kinds() const {
  std::vector<std::string> kinds;
  for (const Json& event : events()) kinds.push_back(event.value("type", ""));
  return kinds;
}

std::vector<Json> MemoryChannel::of_kind(const std::string& type) const {
  std::vector<Json> found;
  for (const Json& event : events()) {
    if (event.value("type", "") == type) found.push_back(event);
  }
  return found;
}

// Also counts events emitted before the call; returns false once kPatience (30 seconds) passes
// without a matching event.
bool MemoryChannel::wait_for_kind(const std::string& type) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] {
    for (const Json& event : events_) {
      if (event.value("type", "") == type) return true;
    }
    return false;
  });
}

// The id "p1" matches the project_id that standin_request sets, and the folder gets a minimal
// src/App.jsx.
RunProject make_project(const std::filesystem::path& root, const std::string& template_id) {
  RunProject project;
  project.id = "p1";
  project.name = "Cube Garden";
  project.template_id = template_id;
  project.folder = root / "project";
  std::filesystem::create_directories(project.folder / "src");
  std::ofstream(project.folder / "src" / "App.jsx") << "export default function App() {\n  return null\n}\n";
  return project;
}

RunRequest standin_request(const ModelStandin& standin, const std::string& prompt) {
  RunRequest request;
  request.prompt = prompt;
  request.project_id = "p1";
  // The "custom" provider is aimed at the ModelStandin's base URL, so each model call in the run
  // reaches that server.
  request.provider = ProviderChoice{"custom", "standin-large", "sk-standin-secret-key", standin.base_url()};
  return request;
}

Json text_turn(const std::string& text) {
  return Json{{"chunks", {{{"text", text}}}}};
}

// The optional text chunk comes before the tool call, and the arguments are sent as a JSON string:
// {"path":"a"} becomes "{\"path\":\"a\"}".
Json tool_turn(const std::string& id, const std::string& name, const Json& args, const std::string& text) {
  Json chunks = Json::array();
  if (!text.empty()) chunks.push_back({{"text", text}});
  chunks.push_back({{"tool_call", {{"id", id}, {"name", name}, {"arguments", args.dump()}}}});
  return Json{{"chunks", chunks}};
}

// n is zero-based and counts only chat-completion requests; with n = 1 the second such request is
// returned, whatever other requests came between. If there are fewer than n + 1, it throws.
Json request_messages(const Json& requests, std::size_t n) {
  std::size_t seen = 0;
  for (const Json& request : requests) {
    if (request.value("path", "") != "/v1/chat/completions") continue;
    if (seen++ == n) return request["body"]["messages"];
  }
  throw std::runtime_error("the stand-in got fewer chat requests");
}

// A missing file gives an empty string.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void ProjectService::add_plain_template(const std::map<std::string, std::string>& extra) {
  const std::filesystem::path plain = templates_ / "plain-developer";
  std::map<std::string, std::string> files{
      {"package.json", R"({"name":"plain","version":"1.0.0","private":true})"},
      {"src/App.jsx", "export default function App() {\n  return null\n}\n"}};
  // std::map::insert keeps existing keys, so `extra` can add files but cannot replace package.json
  // or src/App.jsx.
  files.insert(extra.begin(), extra.end());
  for (const auto& [path, content] : files) {
    // Keys may contain slashes; their parent folders are created before each file is written.
    std::filesystem::create_directories((plain / path).parent_path());
    std::ofstream(plain / path) << content;
  }
  env_["TESSARY_TEMPLATES_DIR"] = templates_.string();
}

// The ASSERTs only leave this function, so callers must check for a fatal failure before using
// project_ and folder_. It returns only after the project's install is "done".
void ProjectService::open_project() {
  const Json created = Json::parse(create_project("Cube Garden", "plain-developer").dump());
  ASSERT_TRUE(created.contains("id") && created.contains("path")) << created;
  project_ = created["id"];
  folder_ = created["path"].get<std::string>();
  ASSERT_TRUE(testing::wait_until(
      [&] { return call("GET", "/projects/" + project_).body.value("install", "") == "done"; }));
}

ProjectService::Reply ProjectService::call(const std::string& method, const std::string& path,
                                           const Json& body) {
  return testing::reply_of<Json>(send(method, path, body.dump()));
}

bool ProjectService::ended(const Json& run) {
  const std::string state = run.value("state", "");
  return state == "completed" || state == "failed" || state == "cancelled";
}

// On a timeout the failure message carries the last run read, and that run is still returned.
Json ProjectService::wait_run(const std::string& id, const std::function<bool(const Json&)>& ready) {
  Json run;
  EXPECT_TRUE(testing::wait_until([&] {
    run = call("GET", "/runs/" + id).body;
    return ready(run);
  })) << run.dump(1);
  return run;
}

// Each entry of the run's "events" wraps its event under "event"; only the wrapped events are
// returned.
std::vector<Json> ProjectService::of_kind(const Json& run, const std::string& type) {
  std::vector<Json> found;
  for (const Json& entry : run["events"]) {
    if (entry["event"].value("type", "") == type) found.push_back(entry["event"]);
  }
  return found;
}

}  // namespace tessary::agent::runs::loop_testing
