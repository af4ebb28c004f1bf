#include "process/guarded_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "agent_process.hpp"
#include "temp_dir.hpp"

namespace tessary::agent {
namespace {

using testing::kPatience;
using testing::TempDir;

ProcessSpec shell(const std::string& script, const std::filesystem::path& folder) {
  return ProcessSpec{"/bin/sh", {"-c", script}, folder, {"PATH=/usr/bin:/bin"}};
}

std::string run_to_end(GuardedProcess& process, ProcessEnding* ending = nullptr) {
  std::string output;
  const ProcessEnding end = process.wait([&](std::string_view chunk) { output.append(chunk); });
  if (ending != nullptr) *ending = end;
  return output;
}

bool alive(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

// Waits for a file the program writes; false when kPatience passes first.
bool wait_for_file(const std::filesystem::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(file);
    std::string content;
    if (in && std::getline(in, content) && !content.empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

pid_t read_pid(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

bool wait_gone(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (alive(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(GuardedProcess, HandsOverStdoutAndStderrAndTheExitCode) {
  TempDir dir;
  GuardedProcess process(shell("echo out; echo err >&2; pwd; exit 7", dir.path()));
  ProcessEnding ending;
  const std::string output = run_to_end(process, &ending);
  EXPECT_EQ(output, "out\nerr\n" + dir.path().string() + "\n");
  EXPECT_EQ(ending.exit_code, 7);
  EXPECT_EQ(ending.signal, 0);
  EXPECT_FALSE(ending.stopped);
  EXPECT_EQ(ending.start_error, 0);
}

TEST(GuardedProcess, GivesTheProgramNoOtherDescriptorOfTheService) {
  TempDir dir;
  // A socket without close-on-exec, like the connections the HTTP library accepts.
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  GuardedProcess process(shell("ls /proc/self/fd; readlink /proc/self/fd/0; cat", dir.path()));
  const std::string output = run_to_end(process);
  ::close(sock);
  // 0, 1, 2 and the descriptor ls reads the folder with; stdin is empty.
  EXPECT_EQ(output, "0\n1\n2\n3\n/dev/null\n");
}

TEST(GuardedProcess, HandsOverChosenDescriptorsAsThreeFourInOrder) {
  TempDir dir;
  // Two pipes whose write ends the program gets swapped (the second as 3, the first as 4); descriptors
  // made after them sit above, so the hand-over must move 3 and 4 out of the way first.
  int first[2], second[2];
  ASSERT_EQ(::pipe2(first, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(second, O_CLOEXEC), 0);
  ProcessSpec spec = shell("echo three >&3; echo four >&4; ls /proc/self/fd | wc -l", dir.path());
  spec.child_fds = {second[1], first[1]};
  std::string output;
  {
    GuardedProcess process(spec);
    ::close(first[1]);
    ::close(second[1]);
    output = run_to_end(process);
  }
  char buffer[64] = {};
  const ssize_t got_four = ::read(first[0], buffer, sizeof buffer - 1);
  EXPECT_EQ(std::string(buffer, got_four > 0 ? static_cast<std::size_t>(got_four) : 0), "four\n");
  const ssize_t got_three = ::read(second[0], buffer, sizeof buffer - 1);
  EXPECT_EQ(std::string(buffer, got_three > 0 ? static_cast<std::size_t>(got_three) : 0), "three\n");
  // 0, 1, 2, 3, 4 and the one ls reads the folder with: nothing else of the service.
  EXPECT_EQ(output, "6\n");
  ::close(first[0]);
  ::close(second[0]);
}

TEST(GuardedProcess, WritesToTheProgramsInputWhenAskedAndToNothingOnceItIsGone) {
  TempDir dir;
  ProcessSpec spec = shell("read line; echo \"got $line\"; ls /proc/self/fd", dir.path());
  spec.with_input = true;
  GuardedProcess process(spec);
  EXPECT_TRUE(process.write_input("a pasted code\n"));
  ProcessEnding ending;
  // Nothing else of the pipe reaches the program: 0, 1, 2 and the descriptor ls reads the folder with.
  EXPECT_EQ(run_to_end(process, &ending), "got a pasted code\n0\n1\n2\n3\n");
  EXPECT_EQ(ending.exit_code, 0);
  // Its reader is gone: a failed write, not a signal that ends the service.
  EXPECT_FALSE(process.write_input("late\n"));

  // Without it, the input is empty.
  GuardedProcess plain(shell("cat", dir.path()));
  EXPECT_FALSE(plain.write_input("nobody reads this"));
  EXPECT_EQ(run_to_end(plain), "");
}

TEST(GuardedProcess, ReportsAProgramThatCannotStart) {
  TempDir dir;
  GuardedProcess missing(ProcessSpec{dir.path() / "no-such-program", {}, dir.path(), {}});
  ProcessEnding ending;
  run_to_end(missing, &ending);
  EXPECT_EQ(ending.start_error, ENOENT);
  GuardedProcess no_folder(ProcessSpec{"/bin/true", {}, dir.path() / "gone", {}});
  run_to_end(no_folder, &ending);
  EXPECT_EQ(ending.start_error, ENOENT);
}

TEST(GuardedProcess, StopEndsTheProgramAndWhatItStarted) {
  TempDir dir;
  GuardedProcess process(shell("sleep 300 & echo $! > child.pid; echo $$ > main.pid; wait", dir.path()));
  ASSERT_TRUE(wait_for_file(dir.path() / "child.pid"));
  ASSERT_TRUE(wait_for_file(dir.path() / "main.pid"));
  const pid_t child = read_pid(dir.path() / "child.pid");
  const pid_t main = read_pid(dir.path() / "main.pid");
  std::thread stopper([&] { process.stop(); });
  ProcessEnding ending;
  run_to_end(process, &ending);
  stopper.join();
  EXPECT_TRUE(ending.stopped);
  EXPECT_TRUE(wait_gone(child));
  EXPECT_TRUE(wait_gone(main));
}

TEST(GuardedProcess, EndsWhatTheProgramLeftBehindWhenItExits) {
  TempDir dir;
  // The program exits at once but leaves a child that holds the output open.
  GuardedProcess process(shell("sleep 300 & echo $! > child.pid; exit 0", dir.path()));
  ProcessEnding ending;
  run_to_end(process, &ending);
  EXPECT_EQ(ending.exit_code, 0);
  ASSERT_TRUE(wait_for_file(dir.path() / "child.pid"));
  EXPECT_TRUE(wait_gone(read_pid(dir.path() / "child.pid")));
}

TEST(GuardedProcess, DestroyingItStopsTheProgram) {
  TempDir dir;
  pid_t main = 0;
  {
    GuardedProcess process(shell("echo $$ > main.pid; exec sleep 300", dir.path()));
    ASSERT_TRUE(wait_for_file(dir.path() / "main.pid"));
    main = read_pid(dir.path() / "main.pid");
    ASSERT_TRUE(alive(main));
  }
  EXPECT_TRUE(wait_gone(main));
}

TEST(FindProgram, SearchesThePathInOrder) {
  TempDir dir;
  EXPECT_EQ(find_program("sh", "/nonexistent:/bin"), std::filesystem::path("/bin/sh"));
  EXPECT_EQ(find_program("sh", (dir.path().string() + "::/bin")), std::filesystem::path("/bin/sh"));
  EXPECT_TRUE(find_program("no-such-program-here", "/usr/bin:/bin").empty());
  EXPECT_TRUE(find_program("sh", "").empty());
}

}  // namespace
}  // namespace tessary::agent
