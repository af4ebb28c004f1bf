/*
 * Runs Unity and Unreal Engine tools for engine projects: capture renders one PNG frame while the
 * caller waits, build makes an Android app on a background thread and can install it with adb, and
 * open_editor starts the engine's editor detached. Each engine run goes through a Job, whose
 * cancel token sits in running_ so shutdown() can stop every run at once. mutex_ guards stopping_,
 * running_, capturing_, builds_ and build_threads_; builds report progress only through set_build,
 * which build_status reads together with the newest app under Builds. Vision Pro and browser
 * projects are refused before any work starts.
 */
#include "native/native_preview.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "process/adb_devices.hpp"
#include "process/command_runner.hpp"
#include "process/installer.hpp"
#include "util/atomic_file.hpp"
#include "util/text.hpp"

extern char** environ;

namespace tessary::agent::native {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;

// Capture limit, used unless options_.time_limit replaces it through limit().
constexpr minutes kCaptureLimit{30};
constexpr minutes kBuildLimit{90};
// Cap on the output kept from each engine run, passed to run_bounded.
constexpr std::size_t kEngineOutputBytes = 64 * 1024;
// Number of characters from the end of a log that are quoted in error messages.
constexpr std::size_t kLogTail = 3000;
// Compared with the start of the frame file, so that an empty or partly written file does not
// count as a picture.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

constexpr std::string_view kNoXcode =
    "Xcode runs only on a Mac, so a Vision Pro project cannot be built or run in the visionOS Simulator on "
    "this computer. Open the project on a Mac with Xcode.";
constexpr std::string_view kNoUnity =
    "No Unity Editor was found on this computer. Install Unity 6 with Unity Hub (with the Android module for "
    "headsets); Tessary finds it by itself.";
constexpr std::string_view kNoUnreal =
    "Unreal Engine 5 was not found on this computer. Unpack Unreal Engine 5 for Linux in ~/UnrealEngine (or "
    "name its folder in TESSARY_UNREAL_ENGINES); Tessary finds it by itself.";

// Whole minutes when the limit divides evenly: 30 minutes gives "30 minutes", 90 seconds gives "90
// seconds", and zero gives "0 seconds". Parts of a second are dropped.
std::string minutes_text(std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  if (seconds % 60 != 0 || seconds == 0) return std::to_string(seconds) + " seconds";
  return std::to_string(seconds / 60) + " minutes";
}

// Prefers the log file when it exists and is not blank, otherwise the captured output; the last
// kLogTail characters are kept and trimmed.
std::string log_tail(const fs::path& log, const std::string& output) {
  const auto text = read_file(log);
  const std::string tail = output_tail(text && !trim(*text).empty() ? *text : output, kLogTail);
  return trimmed(tail);
}

// Turns how an engine ended into a failure for the user, or nothing when it succeeded.
void require_success(const runs::CommandResult& result, std::chrono::milliseconds limit,
                     const std::string& who, std::string_view doing, const fs::path& log) {
  // The order of checks decides the message: cancellation first (reported as unavailable), then
  // timeout, then a start failure, then any other ending.
  if (result.succeeded()) return;
  if (result.cancelled) {
    throw Error(ErrorKind::unavailable,
                "Tessary is stopping, so " + who + " was stopped before " + std::string(doing) + ".");
  }
  std::string what;
  if (result.timed_out) {
    what = who + " did not finish within " + minutes_text(limit) + ", so Tessary stopped it";
  } else if (result.ending.start_error != 0) {
    what = who + " could not be started (" + std::strerror(result.ending.start_error) + ")";
  } else {
    what = who + " stopped with " + result.ending_text(limit) + " before " + std::string(doing);
  }
  const std::string tail = log_tail(log, result.output);
  throw Error(ErrorKind::failed, what + (tail.empty() ? "." : ". The end of its log:\n" + tail));
}

// Trimmed text before the first newline; a missing file gives "". Reads the check file that Unity
// writes.
std::string first_line(const std::optional<std::string>& text) {
  if (!text) return "";
  const std::string_view view = *text;
  return trimmed(view.substr(0, view.find('\n')));
}

// A name for the app file: the project folder's, in characters every build tool takes.
std::string app_name(const fs::path& folder) {
  std::string name;
  for (const char c : folder.filename().string()) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    name.push_back(plain ? c : '-');
  }
  return name.empty() ? "app" : name;
}

struct FoundApp {
  fs::path path;
  std::uintmax_t bytes = 0;
  fs::file_time_type written;
};

// The newest Android app under the project's Builds folder (Unreal archives it a level or two down).
std::optional<FoundApp> newest_app(const fs::path& folder) {
  // With no Builds folder the result is nullopt, which build_status treats as no app.
  std::optional<FoundApp> newest;
  std::error_code error;
  const fs::path builds = folder / "Builds";
  if (!fs::is_directory(builds, error)) return newest;
  fs::recursive_directory_iterator it(builds, fs::directory_options::skip_permission_denied, error);
  // An iteration error ends the walk, keeping the newest file found so far.
  for (fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    // Directories deeper than this are listed but not entered, which bounds the walk.
    if (it.depth() > 3) it.disable_recursion_pending();
    if (it->path().extension() != ".apk" || !it->is_regular_file(error)) continue;
    const auto written = it->last_write_time(error);
    if (error) continue;
    // The latest write time wins; with equal times the first file found stays.
    if (!newest || written > newest->written) newest = FoundApp{it->path(), it->file_size(error), written};
  }
  return newest;
}

// Converts to milliseconds since the Unix epoch for the builtAt member of build_status.
std::int64_t epoch_ms(fs::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

// Only entries at the folder's top are considered, and exactly one .uproject is required; a failed
// directory read counts as finding none.
fs::path single_uproject(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".uproject") found.push_back(it->path());
  }
  if (found.size() != 1) {
    throw Error(ErrorKind::conflict,
                found.empty()
                    ? "This project has no .uproject file at its top, so Unreal Engine cannot open it."
                    : "This project has more than one .uproject file at its top; keep one, so "
                      "Unreal Engine knows which to open.");
  }
  return found.front();
}

// The Unreal Engine 5 a project opens in: the one its .uproject names ("EngineAssociation"), else the newest.
const UnrealEngine& engine_for(const std::vector<UnrealEngine>& engines, const fs::path& uproject) {
  std::string wanted;
  if (const auto text = read_file(uproject)) {
    // Parsed without throwing: an unreadable file or one that is not a JSON object leaves `wanted`
    // empty, so the newest 5.x engine is used.
    const Json record = Json::parse(*text, nullptr, false);
    if (record.is_object()) wanted = record.value("EngineAssociation", "");
  }
  const UnrealEngine* best = nullptr;
  for (const UnrealEngine& engine : engines) {
    // Engines whose version does not start with "5." are never chosen.
    if (!engine.version.starts_with("5.")) continue;
    // Matches the exact version or a longer one after a dot: "5.3" matches "5.3.2" but not "5.30".
    if (!wanted.empty() && (engine.version == wanted || engine.version.starts_with(wanted + ".")))
      return engine;
    if (best == nullptr) best = &engine;  // newest first
  }
  if (best == nullptr) throw Error(ErrorKind::conflict, std::string(kNoUnreal));
  return *best;
}

// editor_for picks the editor for the project's version; when none fits, the error lists every
// version found, separated by commas.
const UnityEditor& unity_editor_for(const Toolchains& found, const fs::path& folder) {
  if (found.unity_editors.empty()) throw Error(ErrorKind::conflict, std::string(kNoUnity));
  const std::string wanted = unity_project_version(folder);
  const UnityEditor* editor = editor_for(found.unity_editors, wanted);
  if (editor == nullptr) {
    std::string versions;
    for (const UnityEditor& each : found.unity_editors)
      versions += (versions.empty() ? "" : ", ") + each.version;
    throw Error(ErrorKind::conflict,
                "This project is made with Unity " + wanted +
                    ", and no Unity Editor of that major version is on this computer (found " + versions +
                    "). Install Unity " + wanted + " with Unity Hub.");
  }
  return *editor;
}

// A fresh folder for one engine step's files.
fs::path fresh_folder(const fs::path& folder) {
  std::error_code error;
  fs::remove_all(folder, error);
  fs::create_directories(folder);
  return folder;
}

// Starts `program` in a session of its own with its output in `log`, and lets it live on after the service.
void start_detached(const fs::path& program, const std::vector<std::string>& args, const fs::path& folder,
                    const fs::path& log) {
  // The child's environment comes from project_program_environment, not the service's environment
  // unchanged.
  std::vector<std::string> env = project_program_environment(environ);
  std::vector<char*> argv;
  std::string program_text = program.string();
  argv.push_back(program_text.data());
  // posix_spawn takes mutable char pointers, so the arguments are copied; program_text, owned and
  // env must live until posix_spawn returns.
  std::vector<std::string> owned(args);
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // stdin reads /dev/null, stdout goes to the log (created with mode 0600 and truncated), and
  // stderr joins stdout.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Nothing of the service's (its listening socket, its connections) goes along.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // Every signal is reset to its default action and the mask is cleared, so the child does not
  // inherit signals the service ignores or blocks; SETSID puts it in a session of its own.
  sigset_t defaults;
  sigfillset(&defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, which is why `failed` is passed
  // to strerror.
  const int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    throw Error(ErrorKind::failed,
                program.filename().string() + " could not be started (" + std::strerror(failed) + ").");
  }
  // Collected when it ends, so that no zombie is left while the service runs.
  std::thread([pid] {
    int status = 0;
    // Retried only when interrupted by a signal; any other error ends the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

// Decided by the template id's prefix; any other template gives nullopt, which the callers treat
// as a browser project.
std::optional<EngineKind> engine_kind(std::string_view template_id) {
  if (template_id.starts_with("unity-")) return EngineKind::unity;
  if (template_id.starts_with("unreal-")) return EngineKind::unreal;
  if (template_id.starts_with("visionos-")) return EngineKind::visionos;
  return std::nullopt;
}

// One engine run's cancel token, known to shutdown() while it lives.
class NativePreview::Job {
 public:
  // Refuses once shutdown has begun; otherwise registers a new token under the same lock, so
  // shutdown either cancels this run or it never starts.
  explicit Job(NativePreview& owner) : owner_(owner), cancel_(std::make_shared<llm::CancelToken>()) {
    std::lock_guard lock(owner_.mutex_);
    if (owner_.stopping_) throw Error(ErrorKind::unavailable, "Tessary is stopping; try again once it runs.");
    owner_.running_.insert(cancel_);
  }
  // Adopts a token that build() already put in running_ under its lock; the stopping_ check was
  // made there.
  Job(NativePreview& owner, std::shared_ptr<llm::CancelToken> cancel)
      : owner_(owner), cancel_(std::move(cancel)) {}
  // Both constructors end here, so every token leaves running_ when its run is over, including
  // when an exception is thrown.
  ~Job() {
    std::lock_guard lock(owner_.mutex_);
    owner_.running_.erase(cancel_);
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  runs::CommandResult run(const fs::path& program, const std::vector<std::string>& args,
                          const fs::path& folder, std::chrono::milliseconds limit) {
    spdlog::info("native: running {}", program.filename().string());
    // The token is passed along, so shutdown() can stop the run while it is going.
    return runs::run_bounded(program, args, folder, {limit, kEngineOutputBytes}, *cancel_);
  }

 private:
  NativePreview& owner_;
  std::shared_ptr<llm::CancelToken> cancel_;
};

NativePreview::NativePreview(ProjectStore& projects, NativeOptions options)
    : projects_(projects), options_(std::move(options)) {}

// Runs are cancelled first, then the threads are taken out under the lock and joined outside it,
// because run_build takes mutex_ through set_build and Job's destructor.
NativePreview::~NativePreview() {
  shutdown();
  std::map<std::string, std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(build_threads_);
  }
  for (auto& [id, thread] : threads) {
    if (thread.joinable()) thread.join();
  }
}

// Only tokens already registered are cancelled; after this, Job's first constructor, build() and
// open_editor refuse new work.
void NativePreview::shutdown() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  for (const auto& cancel : running_) cancel->cancel();
}

// When set, options_.time_limit replaces both the capture and the build limit; adb's own limits in
// run_build do not use it.
std::chrono::milliseconds NativePreview::limit(minutes fallback) const {
  if (options_.time_limit) return *options_.time_limit;
  return fallback;
}

Json NativePreview::toolchains() const {
  return toolchains_record(discover_toolchains(options_.places));
}

EnginePicture NativePreview::capture(const std::string& project_id) {
  const Json record = projects_.get(project_id);
  const fs::path folder = projects_.folder(project_id);
  const auto kind = engine_kind(record.value("template", ""));
  if (!kind) {
    throw Error(ErrorKind::conflict,
                "This project runs in the browser and has a live preview; pictures from an engine are for "
                "Unity, Unreal Engine and Vision Pro projects.");
  }
  if (*kind == EngineKind::visionos) throw Error(ErrorKind::unsupported, std::string(kNoXcode));
  {
    std::lock_guard lock(mutex_);
    // At most one capture per project at a time; the insert fails when the id is already present.
    if (!capturing_.insert(project_id).second) {
      throw Error(ErrorKind::conflict,
                  "A picture of this project is being made already; wait for it to arrive.");
    }
  }
  // Removes the id on every exit, including throws; it holds a reference to project_id, which
  // outlives it.
  struct Release {
    NativePreview& self;
    const std::string& id;
    ~Release() {
      std::lock_guard lock(self.mutex_);
      self.capturing_.erase(id);
    }
  } release{*this, project_id};

  // Declared after release, so on any exit the token leaves running_ before the capture slot is
  // freed.
  Job job(*this);
  const Toolchains found = discover_toolchains(options_.places);
  // Each capture starts in an empty folder, so an old frame.png can never pass as a new one.
  const fs::path work = fresh_folder(options_.work_dir / project_id / "capture");
  const fs::path png = work / "frame.png";
  const std::chrono::milliseconds time = limit(kCaptureLimit);
  EnginePicture picture;
  std::string who;
  fs::path log = work / "engine.log";
  if (*kind == EngineKind::unity) {
    const UnityEditor& editor = unity_editor_for(found, folder);
    who = "Unity " + editor.version;
    const fs::path check = work / "check.txt";
    const auto result = job.run(editor.executable,
                                {"-batchmode", "-projectPath", folder.string(), "-executeMethod",
                                 "Tessary.EditorTools.TessaryTools.CaptureFrame", "-tessaryOutput",
                                 png.string(), "-tessaryCheck", check.string(), "-logFile", log.string()},
                                folder, time);
    picture.check = first_line(read_file(check));
    // A frame whose check failed still shows what went wrong; the engine's exit then only says the same.
    const auto bytes = read_file(png);
    // When the run succeeded but no frame was written, require_success returns quietly and the PNG
    // check below reports it.
    const bool pictured = bytes && bytes->starts_with(kPngSignature) && !picture.check.empty();
    if (!pictured || result.timed_out || result.cancelled)
      require_success(result, time, who, "the frame was ready", log);
  } else {
    const fs::path uproject = single_uproject(folder);
    const UnrealEngine& engine = engine_for(found.unreal_engines, uproject);
    who = "Unreal Engine " + engine.version;
    const fs::path command = engine.engine / "Binaries" / "Linux" / "UnrealEditor-Cmd";
    const fs::path scripts = folder / "Content" / "Python";
    // The Unreal path runs two steps: build_level.py headless (-nullrhi), then capture.py in game
    // mode at 1280×720. For the first step no log file exists yet in the fresh folder, so its
    // error tail comes from captured output.
    const auto built =
        job.run(command,
                {uproject.string(), "-run=pythonscript",
                 "-script=\"" + (scripts / "build_level.py").string() + "\"", "-unattended", "-nullrhi"},
                folder, time);
    require_success(built, time, who, "the level was built from its script", log);
    const auto shot = job.run(
        command,
        {uproject.string(),
         "-ExecutePythonScript=\"" + (scripts / "capture.py").string() + " --output " + png.string() + "\"",
         "-game", "-windowed", "-ResX=1280", "-ResY=720", "-unattended"},
        folder, time);
    // Written to the log file so that require_success and the check below quote this step's
    // output.
    write_file_atomically(log, shot.output);
    require_success(shot, time, who, "the picture was taken", log);
    picture.check = "ok: the level was built from its script and the game showed it from the player start";
  }
  auto bytes = read_file(png);
  if (!bytes || !bytes->starts_with(kPngSignature)) {
    const std::string tail = log_tail(log, "");
    // Only a check text that starts with "failed" is added to the message, in parentheses.
    const std::string why = picture.check.starts_with("failed") ? " (" + picture.check + ")" : "";
    throw Error(ErrorKind::failed, who + " finished without a picture" + why +
                                       (tail.empty() ? "." : ". The end of its log:\n" + tail));
  }
  picture.png = std::move(*bytes);
  return picture;
}

// No Job is used: the editor runs detached with no time limit and is not cancelled by shutdown.
void NativePreview::open_editor(const std::string& project_id) {
  const Json record = projects_.get(project_id);
  const fs::path folder = projects_.folder(project_id);
  const auto kind = engine_kind(record.value("template", ""));
  if (!kind)
    throw Error(ErrorKind::conflict, "This project runs in the browser; it has no engine editor to open.");
  if (*kind == EngineKind::visionos) throw Error(ErrorKind::unsupported, std::string(kNoXcode));
  {
    std::lock_guard lock(mutex_);
    if (stopping_) throw Error(ErrorKind::unavailable, "Tessary is stopping; try again once it runs.");
  }
  const Toolchains found = discover_toolchains(options_.places);
  // This folder is not wiped; only editor.log is replaced, because the spawn truncates it.
  const fs::path work = options_.work_dir / project_id;
  fs::create_directories(work);
  if (*kind == EngineKind::unity) {
    const UnityEditor& editor = unity_editor_for(found, folder);
    start_detached(editor.executable, {"-projectPath", folder.string()}, folder, work / "editor.log");
  } else {
    const fs::path uproject = single_uproject(folder);
    const UnrealEngine& engine = engine_for(found.unreal_engines, uproject);
    start_detached(engine.engine / "Binaries" / "Linux" / "UnrealEditor", {uproject.string()}, folder,
                   work / "editor.log");
  }
}

void NativePreview::build(const std::string& project_id, bool install) {
  const Json record = projects_.get(project_id);
  const auto kind = engine_kind(record.value("template", ""));
  if (!kind) {
    throw Error(
        ErrorKind::conflict,
        "This project runs in the browser; the headset opens it from the preview, with no app to build.");
  }
  if (*kind == EngineKind::visionos) throw Error(ErrorKind::unsupported, std::string(kNoXcode));
  // Declared before the lock, so the previous thread is joined only after the lock is released.
  std::thread finished;
  std::unique_lock lock(mutex_);
  if (stopping_) throw Error(ErrorKind::unavailable, "Tessary is stopping; try again once it runs.");
  // operator[] creates an empty entry for a project that never built; any state other than
  // building or installing allows a new build.
  BuildState& state = builds_[project_id];
  if (state.state == "building" || state.state == "installing") {
    throw Error(ErrorKind::conflict, "This project is being built already; wait for that build to finish.");
  }
  // The previous thread may still be returning from run_build, so it is moved out here and joined
  // after the lock is released.
  if (auto old = build_threads_.find(project_id); old != build_threads_.end()) {
    // Its build has ended (the state says so); only the thread is left to collect.
    finished = std::move(old->second);
    build_threads_.erase(old);
  }
  state = {"building", "Building the Android app…"};
  auto cancel = std::make_shared<llm::CancelToken>();
  // Registered under the same lock that checked stopping_, so shutdown either cancels this build
  // or the build was refused.
  running_.insert(cancel);
  build_threads_[project_id] =
      std::thread([this, project_id, install, cancel] { run_build(project_id, install, cancel); });
  lock.unlock();
  if (finished.joinable()) finished.join();  // it is only leaving run_build
}

void NativePreview::set_build(const std::string& project_id, std::string state, std::string message) {
  std::lock_guard lock(mutex_);
  builds_[project_id] = {std::move(state), std::move(message)};
}

// Every outcome ends in set_build with "done" or "failed"; errors are caught here, so no exception
// ever leaves the thread.
void NativePreview::run_build(const std::string& project_id, bool install,
                              std::shared_ptr<llm::CancelToken> cancel) {
  // Adopts the token build() registered; it leaves running_ when this function returns.
  Job job(*this, cancel);
  try {
    const fs::path folder = projects_.folder(project_id);
    const auto kind = engine_kind(projects_.get(project_id).value("template", ""));
    const Toolchains found = discover_toolchains(options_.places);
    const fs::path work = fresh_folder(options_.work_dir / project_id / "build");
    const fs::path log = work / "build.log";
    const std::chrono::milliseconds time = limit(kBuildLimit);
    // Marks when this build started, so that only an Unreal app written during it is accepted.
    const auto started = fs::file_time_type::clock::now();
    fs::path app;
    if (kind == EngineKind::unity) {
      const UnityEditor& editor = unity_editor_for(found, folder);
      // Unity editors without an "android" module are refused before anything runs.
      if (std::find(editor.modules.begin(), editor.modules.end(), "android") == editor.modules.end()) {
        throw Error(ErrorKind::conflict,
                    "Unity " + editor.version +
                        " has no Android module. Add it in Unity Hub (Installs → Add modules → "
                        "Android Build Support), then build again.");
      }
      // Unity's output path is fixed in advance: a folder named "vr demo" gives
      // Builds/vr-demo.apk.
      app = folder / "Builds" / (app_name(folder) + ".apk");
      const auto result =
          job.run(editor.executable,
                  {"-batchmode", "-quit", "-projectPath", folder.string(), "-buildTarget", "Android",
                   "-executeMethod", "Tessary.EditorTools.TessaryTools.BuildAndroid", "-tessaryOutput",
                   app.string(), "-logFile", log.string()},
                  folder, time);
      require_success(result, time, "Unity " + editor.version, "the app was built", log);
    } else {
      const fs::path uproject = single_uproject(folder);
      const UnrealEngine& engine = engine_for(found.unreal_engines, uproject);
      const auto result =
          job.run(engine.engine / "Build" / "BatchFiles" / "RunUAT.sh",
                  {"BuildCookRun", "-project=" + uproject.string(), "-platform=Android",
                   "-clientconfig=Development", "-build", "-cook", "-stage", "-package", "-archive",
                   "-archivedirectory=" + (folder / "Builds").string(), "-unattended"},
                  folder, time);
      write_file_atomically(log, result.output);
      require_success(result, time, "Unreal Engine " + engine.version, "the app was built", log);
      // An older app left in Builds is ignored, which leaves `app` empty and leads to the failure
      // below.
      if (const auto newest = newest_app(folder); newest && newest->written >= started) app = newest->path;
    }
    std::error_code error;
    if (app.empty() || !fs::is_regular_file(app, error)) {
      const std::string tail = log_tail(log, "");
      throw Error(ErrorKind::failed, "The build finished without an Android app in Builds/" +
                                         (tail.empty() ? "." : ". The end of its log:\n" + tail));
    }
    // Shown relative to the project folder; if that fails, only the file name is used.
    const std::string shown = fs::relative(app, folder, error).generic_string();
    const std::string built = "Built " + (error ? app.filename().string() : shown);
    if (!install) {
      set_build(project_id, "done", built + ".");
      return;
    }
    // A missing adb still ends in "done", since the app was built; only the install is skipped.
    const auto adb = find_adb(options_.places);
    if (!adb) {
      set_build(
          project_id, "done",
          built +
              "; adb was not found on this computer, so it was not installed. Install Android's platform "
              "tools (sudo apt install adb) and build again.");
      return;
    }
    const auto listed = job.run(*adb, {"devices"}, folder, minutes(1));
    require_success(listed, minutes(1), "adb", "it listed the headsets", "");
    const std::vector<AdbDevice> devices = parse_adb_devices(listed.output);
    // The first device in state "device" is used; any other headsets are ignored.
    const auto ready = std::find_if(devices.begin(), devices.end(),
                                    [](const AdbDevice& device) { return device.state == "device"; });
    if (ready == devices.end()) {
      // Separates a headset that has not authorized this computer from no headset at all, to give
      // a specific message.
      const bool unauthorized = std::any_of(devices.begin(), devices.end(), [](const AdbDevice& device) {
        return device.state == "unauthorized";
      });
      set_build(
          project_id, "done",
          built +
              (unauthorized
                   ? "; the headset has not allowed this computer yet (accept USB debugging in the headset), "
                     "so it was not installed."
                   : "; no headset is connected, so it was not installed."));
      return;
    }
    // "installing" also makes build() refuse a second build while adb runs.
    set_build(project_id, "installing", built + "; installing it on the headset…");
    const auto installed =
        job.run(*adb, {"-s", ready->serial, "install", "-r", app.string()}, folder, minutes(10));
    // Any failure other than cancellation is reported with adb's own output; a cancelled install
    // falls through to require_success, which reports Tessary stopping.
    if (!installed.succeeded() && !installed.cancelled) {
      throw Error(ErrorKind::failed, built + ", but installing it on the headset failed: " +
                                         trimmed(output_tail(installed.output, kLogTail)));
    }
    require_success(installed, minutes(10), "adb", "the app was installed", "");
    set_build(project_id, "done", built + " and installed it on the headset (" + ready->serial + ").");
  } catch (const Error& error) {
    set_build(project_id, "failed", error.what());
  } catch (const std::exception& error) {
    set_build(project_id, "failed", std::string("The build failed: ") + error.what());
  }
}

// The state is read under the lock, and an unknown project gives an empty BuildState. The app
// facts come from disk outside the lock, so they show any app in Builds, including one made before
// this process started.
Json NativePreview::build_status(const std::string& project_id) {
  const fs::path folder = projects_.folder(project_id);
  Json reply;
  {
    std::lock_guard lock(mutex_);
    const auto it = builds_.find(project_id);
    const BuildState state = it == builds_.end() ? BuildState{} : it->second;
    reply = Json{{"state", state.state}, {"message", state.message}};
  }
  if (const auto app = newest_app(folder)) {
    reply["app"] = Json{{"bytes", app->bytes}, {"builtAt", epoch_ms(app->written)}};
  }
  return reply;
}

}  // namespace tessary::agent::native
