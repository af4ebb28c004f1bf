#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "http/api.hpp"
#include "llm/model_client.hpp"
#include "native/toolchains.hpp"
#include "projects/project_store.hpp"

namespace tessary::agent::native {

// Which engine a template's projects are made with; nothing for a web template.
enum class EngineKind { unity, unreal, visionos };
std::optional<EngineKind> engine_kind(std::string_view template_id);

struct NativeOptions {
  ToolchainPlaces places;
  std::filesystem::path work_dir;  // engine logs and pictures on their way out, one folder a project
  // How long one engine step may take (TESSARY_NATIVE_TIME_LIMIT); otherwise generous limits, since a
  // first Unreal picture compiles shaders for many minutes and an Android build takes longer still.
  std::optional<std::chrono::seconds> time_limit;
};

struct EnginePicture {
  std::string png;    // the bytes of a PNG file
  std::string check;  // "ok: …" or "failed: …", or empty when the engine said nothing
};

// A native project's preview seen from the service: the engines on this computer, one picture at a time
// per project rendered by the engine without a window, the project opened in the engine's editor, and the
// Android app built (and installed on a headset over adb) in the background, its state kept in memory.
// Whatever an engine is doing when the service stops is ended.
//
// Failures are Error with words for the user: conflict when no engine fits or something runs already,
// unsupported for Xcode on this system, failed when the engine failed (with the end of its log),
// unavailable once the service is stopping.
class NativePreview {
 public:
  NativePreview(ProjectStore& projects, NativeOptions options);
  ~NativePreview();  // shutdown(), then waits for the builds
  NativePreview(const NativePreview&) = delete;
  NativePreview& operator=(const NativePreview&) = delete;

  Json toolchains() const;
  EnginePicture capture(const std::string& project_id);
  // Starts the editor on its own, not tied to the service, and returns at once.
  void open_editor(const std::string& project_id);
  // Starts a build; its progress is read with build_status.
  void build(const std::string& project_id, bool install);
  // {state, message, app?: {bytes, builtAt}}: idle until a build starts, then building, installing, done
  // or failed.
  Json build_status(const std::string& project_id);

  // Ends every engine run now; later calls are refused. Callable from any thread, more than once.
  void shutdown();

 private:
  struct BuildState {
    std::string state = "idle";
    std::string message;
  };
  class Job;

  std::chrono::milliseconds limit(std::chrono::minutes fallback) const;
  void run_build(const std::string& project_id, bool install, std::shared_ptr<llm::CancelToken> cancel);
  void set_build(const std::string& project_id, std::string state, std::string message);

  ProjectStore& projects_;
  NativeOptions options_;

  std::mutex mutex_;
  bool stopping_ = false;
  std::set<std::string> capturing_;
  std::set<std::shared_ptr<llm::CancelToken>> running_;
  std::map<std::string, BuildState> builds_;
  std::map<std::string, std::thread> build_threads_;
};

}  // namespace tessary::agent::native
