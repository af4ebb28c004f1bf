#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent/run_engine.hpp"
#include "runs/engine.hpp"
#include "service_fixture.hpp"

namespace tessary::agent::runs::loop_testing {

// A stand-in program that says `PORT=<n>` on its output once it listens (the model provider, the OAuth
// issuer), started for one test and stopped with it.
class StandinProcess {
 public:
  // `name` says which stand-in it was when it does not start; `arguments` follow the program's name.
  StandinProcess(const char* program, const std::string& name,
                 const std::vector<std::string>& arguments = {});
  ~StandinProcess();
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The scripted model provider (build/standins/tessary-model-standin), started for one test.
class ModelStandin {
 public:
  ModelStandin();

  int port() const { return process_.port(); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/v1"; }
  void play(const Json& script);
  Json requests() const;

 private:
  StandinProcess process_;
};

// The real service with one project, "Cube Garden", made from a template without dependencies, so that
// its install needs no registry. A suite calls `add_plain_template` before it starts the service and
// `open_project` after.
class ProjectService : public testing::ServiceFixture {
 protected:
  using Reply = testing::ReplyOf<Json>;

  // Writes the template `plain-developer` (a package.json and src/App.jsx, and `extra` files by path) and
  // points the service at it.
  void add_plain_template(const std::map<std::string, std::string>& extra = {});
  // Makes the project and waits until its install is done; fails fatally when it does not come.
  void open_project();

  Reply call(const std::string& method, const std::string& path, const Json& body = Json::object());

  // Whether a run (or an arm) has ended: completed, failed or cancelled.
  static bool ended(const Json& run);
  // The run's record once `ready` holds for it (by default: once it has ended).
  Json wait_run(const std::string& id, const std::function<bool(const Json&)>& ready = ended);
  // The events of a run's record of this type, in order.
  static std::vector<Json> of_kind(const Json& run, const std::string& type);

  std::string project_;
  std::filesystem::path folder_;
};

// A run's channel kept in memory: the events in order, steering and approvals given by the test.
class MemoryChannel : public RunChannel {
 public:
  long long emit(Json event) override;
  std::vector<std::string> take_steering() override;
  bool wait_for_approval(const std::string& tool_call_id) override;
  llm::CancelToken& cancel_token() override { return cancel_; }

  // Called (outside the lock) with every event as it is emitted, to answer it like a user would.
  void on_event(std::function<void(const Json&)> react) { react_ = std::move(react); }

  void steer(std::string text);
  void answer(const std::string& tool_call_id, bool approved);
  void cancel();

  std::vector<Json> events() const;
  std::vector<std::string> kinds() const;  // the `type` of each event, in order
  std::vector<Json> of_kind(const std::string& type) const;
  // Waits until an event of this kind was emitted; false after a long patience.
  bool wait_for_kind(const std::string& type);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> events_;
  std::deque<std::string> steering_;
  std::map<std::string, bool> answers_;
  std::function<void(const Json&)> react_;
  llm::CancelToken cancel_;
};

// A project folder under `root` with a few files, as a run sees it.
RunProject make_project(const std::filesystem::path& root, const std::string& template_id = "");

// A `pi` request on the stand-in as a custom OpenAI-compatible provider.
RunRequest standin_request(const ModelStandin& standin, const std::string& prompt = "Add a red cube");

// Script pieces.
Json text_turn(const std::string& text);
Json tool_turn(const std::string& id, const std::string& name, const Json& args,
               const std::string& text = "");

// The messages of the n-th chat request the stand-in received (0-based).
Json request_messages(const Json& requests, std::size_t n);

std::string read_text(const std::filesystem::path& file);

}  // namespace tessary::agent::runs::loop_testing
