#include "process/installer.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "agent_process.hpp"
#include "temp_dir.hpp"

namespace tessary::agent {
namespace {

using testing::kPatience;
using testing::TempDir;

// Collects what the installer reports and lets a test wait for a state.
class Recorder {
 public:
  Installer::Listener listener() {
    return [this](const InstallUpdate& update) {
      std::lock_guard lock(mutex_);
      updates_.push_back(update);
      changed_.notify_all();
    };
  }

  // Waits until `id` was last reported in `state`; false when kPatience passes first.
  bool wait_for(const std::string& id, InstallState state) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] {
      for (auto it = updates_.rbegin(); it != updates_.rend(); ++it) {
        if (it->project_id == id) return it->state == state;
      }
      return false;
    });
  }

  std::vector<InstallState> states(const std::string& id) const {
    std::lock_guard lock(mutex_);
    std::vector<InstallState> out;
    for (const auto& update : updates_) {
      if (update.project_id == id) out.push_back(update.state);
    }
    return out;
  }

  std::string last_error(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (auto it = updates_.rbegin(); it != updates_.rend(); ++it) {
      if (it->project_id == id) return it->error;
    }
    return "";
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<InstallUpdate> updates_;
};

using S = InstallState;

// The installer stands in for npm with a shell script; `script` runs in the project folder.
Installer::Command script(const std::string& text) {
  return Installer::Command{"sh", {"-c", text}};
}

const std::vector<std::string> kEnv{"PATH=/usr/bin:/bin"};

std::filesystem::path project(const TempDir& dir, const std::string& name, bool with_package = true) {
  const auto folder = dir.path() / name;
  std::filesystem::create_directories(folder);
  if (with_package) std::ofstream(folder / "package.json") << "{}";
  return folder;
}

bool wait_for_file(const std::filesystem::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(Installer, GoesFromPendingThroughRunningToDone) {
  TempDir dir;
  Recorder recorder;
  Installer installer(recorder.listener(), kEnv, script("echo installing; touch installed"));
  installer.install("p1", project(dir, "p1"));
  ASSERT_TRUE(recorder.wait_for("p1", S::Done));
  EXPECT_EQ(recorder.states("p1"), (std::vector<S>{S::Pending, S::Running, S::Done}));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "p1" / "installed"));  // ran in the project folder
  EXPECT_EQ(recorder.last_error("p1"), "");
}

TEST(Installer, IsDoneAtOnceWithoutAPackageFile) {
  TempDir dir;
  Recorder recorder;
  Installer installer(recorder.listener(), kEnv, script("touch ran"));
  installer.install("bare", project(dir, "bare", false));
  ASSERT_TRUE(recorder.wait_for("bare", S::Done));
  EXPECT_EQ(recorder.states("bare"), (std::vector<S>{S::Pending, S::Done}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "bare" / "ran"));
}

TEST(Installer, AFailureKeepsTheOutputAndHowItEnded) {
  TempDir dir;
  Recorder recorder;
  Installer installer(recorder.listener(), kEnv,
                      script("echo first line; echo 'npm error: no such package' >&2; exit 3"));
  installer.install("p1", project(dir, "p1"));
  ASSERT_TRUE(recorder.wait_for("p1", S::Failed));
  EXPECT_EQ(recorder.states("p1"), (std::vector<S>{S::Pending, S::Running, S::Failed}));
  EXPECT_EQ(recorder.last_error("p1"),
            "first line\nnpm error: no such package\nsh -c failed with exit code 3.");
}

TEST(Installer, AMissingInstallerFailsWithWordsForTheUser) {
  TempDir dir;
  Recorder recorder;
  Installer installer(recorder.listener(), kEnv, Installer::Command{"no-such-installer", {"install"}});
  installer.install("p1", project(dir, "p1"));
  ASSERT_TRUE(recorder.wait_for("p1", S::Failed));
  EXPECT_EQ(recorder.last_error("p1"),
            "no-such-installer was not found on this computer. Install Node.js with npm, then install the "
            "packages again.");
}

TEST(Installer, InstallsOneProjectAfterTheOther) {
  TempDir dir;
  Recorder recorder;
  // The first waits for a go-ahead file (in its own folder: it sees nothing beside it), so the second must
  // stay pending meanwhile.
  Installer installer(recorder.listener(), kEnv,
                      script("touch started; while [ ! -f go ]; do sleep 0.02; done"));
  installer.install("a", project(dir, "a"));
  installer.install("b", project(dir, "b"));
  installer.install("b", dir.path() / "b");  // queued already: keeps its place, nothing new reported
  ASSERT_TRUE(recorder.wait_for("a", S::Running));
  ASSERT_TRUE(wait_for_file(dir.path() / "a" / "started"));
  EXPECT_TRUE(installer.busy());
  EXPECT_EQ(recorder.states("b"), (std::vector<S>{S::Pending}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "b" / "started"));
  std::ofstream(dir.path() / "b" / "go") << "go";  // b is queued still: it does not start before a ends
  std::ofstream(dir.path() / "a" / "go") << "go";
  ASSERT_TRUE(recorder.wait_for("b", S::Done));
  EXPECT_TRUE(recorder.wait_for("a", S::Done));
  EXPECT_EQ(recorder.states("b"), (std::vector<S>{S::Pending, S::Running, S::Done}));
}

TEST(Installer, InstallingARunningProjectAgainStartsItOver) {
  TempDir dir;
  Recorder recorder;
  // The first run hangs; the second finds the marker the first left and finishes.
  Installer installer(recorder.listener(), kEnv,
                      script("if [ -f first ]; then exit 0; fi; touch first; exec sleep 300"));
  const auto folder = project(dir, "p1");
  installer.install("p1", folder);
  ASSERT_TRUE(wait_for_file(folder / "first"));
  ASSERT_TRUE(recorder.wait_for("p1", S::Running));
  installer.install("p1", folder);
  ASSERT_TRUE(recorder.wait_for("p1", S::Done));
  // The stopped first run reports nothing of its own.
  EXPECT_EQ(recorder.states("p1"), (std::vector<S>{S::Pending, S::Running, S::Pending, S::Running, S::Done}));
}

TEST(Installer, ForgettingAProjectStopsItsInstallerBeforeReturning) {
  TempDir dir;
  Recorder recorder;
  Installer installer(recorder.listener(), kEnv, script("echo $$ > pid; exec sleep 300"));
  const auto folder = project(dir, "p1");
  installer.install("p1", folder);
  installer.install("p2", project(dir, "p2"));
  ASSERT_TRUE(wait_for_file(folder / "pid"));
  // Its own id is one of its sandbox: it is found by the folder it works in.
  ASSERT_FALSE(testing::processes_working_in(folder).empty());
  installer.forget("p2");  // only queued: taken off the queue
  installer.forget("p1");
  // The process is gone (collected by its guard), not merely told to go.
  EXPECT_EQ(testing::processes_working_in(folder), std::vector<pid_t>{});
  EXPECT_FALSE(installer.busy());
  EXPECT_EQ(recorder.states("p1"), (std::vector<S>{S::Pending, S::Running}));
  EXPECT_EQ(recorder.states("p2"), (std::vector<S>{S::Pending}));
}

TEST(Installer, GoingAwayStopsTheRunningInstaller) {
  TempDir dir;
  Recorder recorder;
  const auto folder = project(dir, "p1");
  {
    Installer installer(recorder.listener(), kEnv, script("echo $$ > pid; exec sleep 300"));
    installer.install("p1", folder);
    ASSERT_TRUE(wait_for_file(folder / "pid"));
    ASSERT_FALSE(testing::processes_working_in(folder).empty());
  }
  EXPECT_EQ(testing::processes_working_in(folder), std::vector<pid_t>{});
  EXPECT_EQ(recorder.states("p1"), (std::vector<S>{S::Pending, S::Running}));  // left for the next start
}

TEST(InstallerEnvironment, KeepsTheTokenToTheService) {
  std::vector<std::string> texts{"PATH=/usr/bin",   "TESSARY_SIDECAR_TOKEN=secret", "TESSARY_PARENT_PID=12",
                                 "TESSARY_HOME=/x", "npm_config_fund=true",         "HOME=/home/u"};
  std::vector<char*> list;
  for (auto& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  const auto env = project_program_environment(list.data());
  EXPECT_EQ(env, (std::vector<std::string>{"PATH=/usr/bin", "TESSARY_HOME=/x", "HOME=/home/u",
                                           "npm_config_update_notifier=false", "npm_config_fund=false",
                                           "npm_config_audit=false", "npm_config_progress=false"}));
}

TEST(InstallerOutput, KeepsTheReadableTailFromALineStart) {
  EXPECT_EQ(output_tail("short\n", 100), "short\n");
  EXPECT_EQ(output_tail("a\r\nprogress 10%\rprogress 100%\n", 100), "a\nprogress 10%progress 100%\n");
  EXPECT_EQ(output_tail("\x1b[31mred\x1b[0m text\n", 100), "red text\n");
  EXPECT_EQ(output_tail("line one\nline two\nline three\n", 20), "…\nline three\n");
  // One long line with no break in the kept part is cut where the limit falls.
  EXPECT_EQ(output_tail(std::string(50, 'x'), 10), "…\n" + std::string(10, 'x'));
}

TEST(InstallStates, HaveTheNamesOfTheRecord) {
  for (const auto& [state, name] : std::vector<std::pair<S, std::string>>{
           {S::Pending, "pending"}, {S::Running, "running"}, {S::Done, "done"}, {S::Failed, "failed"}}) {
    EXPECT_EQ(install_state_name(state), name);
    EXPECT_EQ(install_state_from_name(name), state);
  }
  EXPECT_EQ(install_state_from_name("installed"), std::nullopt);
}

}  // namespace
}  // namespace tessary::agent
