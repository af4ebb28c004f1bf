// The opener against the desktop's real handler lookup, with a stub application registered in a temporary
// home that writes down every address it is given.
#include "opener.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "main_loop.hpp"

namespace tessary::opener {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Builds a scratch home with a stub handler set as the default for several schemes and for
// folders, so every address that gets opened ends up as a line in `record`.
class OpenerTest : public ::testing::Test {
 protected:
  // Runs one reveal to its answer on the test's loop.
  std::optional<std::string> revealed(const std::string& path) {
    // The outer optional records whether the callback ran at all, and the inner one holds the
    // reveal's error; without an answer the result is the text "no answer".
    std::optional<std::optional<std::string>> answer;
    reveal(path, [&](std::optional<std::string> error) { answer = std::move(error); });
    EXPECT_TRUE(loop.run_until([&] { return answer.has_value(); })) << "the reveal is settled";
    return answer.value_or("no answer");
  }

  // Constructed before SetUp and made the thread's default context, so the reveal's asynchronous
  // work runs on this loop.
  testing::MainLoop loop;
  void SetUp() override {
    // The pid in the name keeps test processes running at the same time apart.
    home = fs::temp_directory_path() / ("opener-test-" + std::to_string(getpid()));
    fs::create_directories(home / "data/applications");
    fs::create_directories(home / "config");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    // Without a session bus address, the handler lookup depends only on the files written below.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    record = home / "opened";
    auto stub = home / "stub";
    // The stub appends its first argument and a newline to `record`, one line per open.
    std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
    fs::permissions(stub, fs::perms::owner_all);
    // The stub also claims file, javascript and folders, so when one of those addresses is
    // refused, the refusal comes from the opener and not from a missing handler.
    std::ofstream(home / "data/applications/stub.desktop")
        << "[Desktop Entry]\nType=Application\nName=Stub\nExec=" << stub.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
           "x-scheme-handler/tel;x-scheme-handler/file;x-scheme-handler/javascript;inode/directory;\n";
    std::ofstream(home / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=stub.desktop\nx-scheme-handler/https=stub.desktop\n"
           "x-scheme-handler/mailto=stub.desktop\nx-scheme-handler/tel=stub.desktop\n"
           "x-scheme-handler/file=stub.desktop\nx-scheme-handler/javascript=stub.desktop\n"
           "inode/directory=stub.desktop\n";
  }
  void TearDown() override { fs::remove_all(home); }

  // Polls up to 500 times, 10 ms apart (about 5 s), because the stub runs as a separate process;
  // on a timeout it returns "", which makes the following HasSubstr checks fail.
  std::string opened(std::size_t lines) {
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(record);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (std::count(text.begin(), text.end(), '\n') >= static_cast<long>(lines)) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }

  fs::path home;
  fs::path record;
};

TEST_F(OpenerTest, WebMailAndPhoneAddressesReachTheSystemHandlerUnchanged) {
  const std::vector<std::string> allowed{"https://tessary.dev/apps/abc?x=1#y", "http://127.0.0.1:5173/",
                                         "mailto:team@tessary.dev?subject=Hi", "tel:+15551234567",
                                         "HTTPS://Example.com/Path"};
  // nullopt means the address was accepted and handed to the handler; an uppercase scheme counts
  // as well.
  for (const auto& address : allowed) EXPECT_EQ(open_address(address), std::nullopt) << address;
  std::string text = opened(allowed.size());
  for (const auto& address : allowed) EXPECT_THAT(text, HasSubstr(address + "\n"));
}

TEST_F(OpenerTest, EverythingElseIsRefusedAndNothingIsOpened) {
  for (const char* address :
       {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,<b>x</b>", "tessary://fork/abc12345",
        "ftp://x.dev/", "not an address", "", "https://", "/etc/passwd", "http:///path-only"}) {
    // Every refusal comes back as a non-empty explanation.
    auto refused = open_address(address);
    ASSERT_TRUE(refused) << address;
    EXPECT_FALSE(refused->empty());
  }
  // The record file is never created, because the stub never ran.
  EXPECT_FALSE(fs::exists(record)) << "refused before any handler is started";
}

TEST_F(OpenerTest, RevealingFallsBackToOpeningTheFolderWithoutAFileManager) {
  auto file = home / "project" / "scene.glb";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
  // Revealing the file opens its parent folder through the stub's inode/directory default.
  EXPECT_EQ(revealed(file.string()), std::nullopt);
  EXPECT_THAT(opened(1), HasSubstr((home / "project").string() + "\n"));
  // A missing file and a relative path both come back with an error.
  EXPECT_THAT(revealed((home / "missing.txt").string()).value_or(""), HasSubstr("There is no file"));
  EXPECT_TRUE(revealed("relative/path").has_value());
}

}  // namespace
}  // namespace tessary::opener
