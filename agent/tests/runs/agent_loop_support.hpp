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

namespace tessary::agent::runs::loop_testing {

// The scripted model provider (build/standins/tessary-model-standin), started for one test.
class ModelStandin {
 public:
  ModelStandin();
  ~ModelStandin();
  ModelStandin(const ModelStandin&) = delete;
  ModelStandin& operator=(const ModelStandin&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  void play(const Json& script);
  Json requests() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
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
