#include "util/fd_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <system_error>
#include <thread>

#include "temp_dir.hpp"
#include "util/unique_fd.hpp"

namespace tessary::agent {
namespace {

using testing::TempDir;

// Bytes that differ along the way, so a lost or repeated chunk shows.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return text;
}

// While alive, SIGUSR1 interrupts blocking calls instead of restarting them (no SA_RESTART), and a write to
// a closed pipe fails with EPIPE rather than ending the test program.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, &previous_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous_pipe_);
  }
  ~InterruptingSignal() {
    ::sigaction(SIGUSR1, &previous_, nullptr);
    ::sigaction(SIGPIPE, &previous_pipe_, nullptr);
  }
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;

 private:
  struct sigaction previous_ {};
  struct sigaction previous_pipe_ {};
};

// Through a pipe much larger than its buffer, with both ends interrupted by signals over and over: the
// writes come back short or with EINTR, the reads with EINTR, and nothing may be lost or repeated.
TEST(FdIo, InterruptedShortTransfersThroughAPipeLoseNothing) {
  const InterruptingSignal signal;
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  const std::string sent = pattern(4 * 1024 * 1024 + 123);

  std::atomic<bool> writer_done{false};
  std::atomic<bool> reader_done{false};
  std::string received;
  std::string writer_failure;
  std::string reader_failure;
  std::thread writer([&] {
    try {
      write_all(write_end.get(), sent, "cannot write the pipe");
    } catch (const std::exception& error) {
      writer_failure = error.what();
    }
    write_end.reset();
    writer_done = true;
  });
  std::thread reader([&] {
    try {
      received = read_all(read_end.get(), "cannot read the pipe");
    } catch (const std::exception& error) {
      reader_failure = error.what();
    }
    read_end.reset();  // a writer still blocked now fails instead of waiting forever
    reader_done = true;
  });
  // Both threads are joined only after this one stops, so their handles stay valid for pthread_kill.
  std::thread interrupter([&] {
    while (!writer_done || !reader_done) {
      if (!writer_done) ::pthread_kill(writer.native_handle(), SIGUSR1);
      if (!reader_done) ::pthread_kill(reader.native_handle(), SIGUSR1);
      std::this_thread::yield();
    }
  });
  interrupter.join();
  writer.join();
  reader.join();
  EXPECT_EQ(writer_failure, "");
  EXPECT_EQ(reader_failure, "");
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
}

TEST(FdIo, ReadingStopsSoonAfterTheLimit) {
  TempDir dir;
  const std::string content = pattern(1024 * 1024);
  testing::write_file(dir.path() / "big", content);
  for (const std::size_t limit : {content.size(), content.size() + 1, std::size_t{1000}}) {
    SCOPED_TRACE(limit);
    UniqueFd fd(::open((dir.path() / "big").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const std::string got = read_all(fd.get(), "cannot read big", limit);
    if (limit >= content.size()) {
      EXPECT_TRUE(got == content);
    } else {
      // Over the limit, so the caller can tell, yet not the whole of a large file.
      EXPECT_GT(got.size(), limit);
      EXPECT_LT(got.size(), content.size());
      EXPECT_TRUE(content.starts_with(got));
    }
  }
}

TEST(FdIo, FailuresNameWhatWasBeingReadOrWritten) {
  TempDir dir;
  testing::write_file(dir.path() / "note", "hello");
  UniqueFd read_only(::open((dir.path() / "note").c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd write_only(::open((dir.path() / "note").c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(read_only);
  ASSERT_TRUE(write_only);

  EXPECT_EQ(write_all_raw(read_only.get(), "x", 1), EBADF);
  EXPECT_EQ(write_all_raw(read_only.get(), "", 0), 0);  // nothing to write is no failure
  try {
    write_all(read_only.get(), "x", "cannot write note");
    ADD_FAILURE() << "writing to a read-only descriptor succeeded";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EBADF);
    EXPECT_TRUE(std::string(error.what()).starts_with("cannot write note")) << error.what();
  }
  try {
    read_all(write_only.get(), "cannot read note");
    ADD_FAILURE() << "reading a write-only descriptor succeeded";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EBADF);
    EXPECT_TRUE(std::string(error.what()).starts_with("cannot read note")) << error.what();
  }
}

}  // namespace
}  // namespace tessary::agent
