// The live preview's development servers against a real Vite: one small project installed once from the
// npm registry (into the build's npm cache, so later runs need no network), shared by every case.

#include "preview/preview_servers.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "agent_process.hpp"
#include "process/installer.hpp"
#include "service_fixture.hpp"
#include "temp_dir.hpp"
#include "util/domain_error.hpp"

// Declared here so the whole process environment can be handed to project_program_environment.
extern char** environ;

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::wait_until;
using testing::write_file;

// Only reached when something is broken: a cold Vite on a busy machine takes a few seconds.
constexpr std::chrono::minutes kInstallPatience{10};
// Written into index.html; finding it in a reply shows the page came from a server of this
// fixture.
constexpr const char* kMarker = "served by the fixture's own Vite";

// Writes only package.json, pinning vite to an exact version, and the page; installing packages is
// separate, which is why the bare project test can use it as it is.
void write_fixture(const fs::path& folder) {
  write_file(folder / "package.json",
             R"({"name":"preview-fixture","private":true,"version":"1.0.0","type":"module",)"
             R"("devDependencies":{"vite":"8.4.3"}})");
  write_file(folder / "index.html",
             std::string("<!doctype html><title>fixture</title><p>") + kMarker + "</p>\n");
}

// Copied into the service's environment so its npm reaches the registry through the same proxies
// and certificates as this process.
const char* const kNetworkSettings[] = {
    "NODE_EXTRA_CA_CERTS", "SSL_CERT_FILE", "SSL_CERT_DIR", "npm_config_cafile", "HTTPS_PROXY",
    "https_proxy",         "HTTP_PROXY",    "http_proxy",   "NO_PROXY",          "no_proxy"};

// The fixture project with its packages, installed once for the whole program.
class Fixture : public ::testing::Environment {
 public:
  // Static so tests read it without an instance; set in SetUp before any test runs.
  static inline fs::path folder;
  static inline std::string unavailable;  // why the tests skip, when they do

  // npm runs through a shell with stderr merged so its messages can become the skip reason. A
  // failed install does not fail the program: it records why and every dependent test skips.
  // status stays -1 when popen fails, and success needs both exit 0 and the vite binary.
  void SetUp() override {
    folder = dir_.path() / "fixture";
    write_fixture(folder);
    const std::string command = "cd '" + folder.string() +
                                "' && npm_config_cache='" TESSARY_NPM_CACHE
                                "' npm install --prefer-offline --no-audit --no-fund --loglevel=error 2>&1";
    std::string output;
    int status = -1;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
      status = ::pclose(pipe);
    }
    if (status != 0 || !fs::exists(folder / "node_modules" / ".bin" / "vite")) {
      unavailable = "Vite could not be installed from the npm registry: " + output;
    }
  }

 private:
  TempDir dir_;
};

// A project folder of its own with the fixture's packages, linked rather than copied.
fs::path project_like_fixture(const fs::path& folder) {
  // Hard links make the copy fast and share the fixture's files; Vite's cache in
  // node_modules/.vite is removed so the new project does not start from the fixture's.
  fs::create_directories(folder);
  fs::copy(Fixture::folder, folder, fs::copy_options::recursive | fs::copy_options::create_hard_links);
  fs::remove_all(folder / "node_modules" / ".vite");
  return folder;
}

std::uint16_t port_of(const std::string& url) {
  const auto colon = url.rfind(':');
  return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

// Any failure or non-200 reply gives an empty string, so a search for the marker fails.
std::string page(const std::string& url) {
  httplib::Client client("127.0.0.1", port_of(url));
  client.set_read_timeout(testing::kPatience);
  const auto reply = client.Get("/");
  return reply && reply->status == 200 ? reply->body : std::string();
}

// Kills the development server listening on `port` the hard way, as a crash would.
int kill_server(std::uint16_t port) {
  // cmdline separates arguments by NUL, so searching "--port\0" + port + "\0" matches the whole
  // argument: port 5173 does not match 51730. Requiring --strictPort as well limits kills to
  // servers started with those flags.
  const std::string wanted = std::string("--port") + '\0' + std::to_string(port) + '\0';
  int killed = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only numeric /proc entries are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline");
    const std::string command((std::istreambuf_iterator<char>(in)), {});
    if (command.find(wanted) == std::string::npos || command.find("--strictPort") == std::string::npos)
      continue;
    if (::kill(std::stoi(name), SIGKILL) == 0) ++killed;
  }
  return killed;
}

// How many processes run with `word` in their command line.
int processes_running(const std::string& word) {
  int found = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline");
    const std::string command((std::istreambuf_iterator<char>(in)), {});
    // A plain substring of the raw command line, so any process whose arguments contain the word
    // counts.
    if (command.find(word) != std::string::npos) ++found;
  }
  return found;
}

// The local addresses that listen on `port`, as the kernel lists them ("0100007F" is 127.0.0.1).
std::set<std::string> listening_addresses(std::uint16_t port) {
  std::set<std::string> found;
  char wanted[8];
  // The tables give the port as four uppercase hex digits: 5173 becomes "1435".
  std::snprintf(wanted, sizeof wanted, "%04X", static_cast<unsigned>(port));
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = local.find(':');
      // State 0A is a listening socket; the address before the colon is collected raw, so an IPv6
      // listener shows as its own longer entry.
      if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == wanted) {
        found.insert(local.substr(0, colon));
      }
    }
  }
  return found;
}

class PreviewServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without an installed fixture there is no Vite to start, so the test skips with the install's
    // output.
    if (!Fixture::unavailable.empty()) GTEST_SKIP() << Fixture::unavailable;
  }

  PreviewServers::Options options() const {
    return PreviewServers::Options{project_program_environment(environ)};
  }

  // A folder per test for the extra projects it creates.
  TempDir dir_;
};

TEST_F(PreviewServersTest, AStartServesThePageAndIsReused) {
  PreviewServers servers(options());
  const std::string url = servers.start("p1", Fixture::folder);
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  EXPECT_TRUE(url.ends_with("/")) << url;
  EXPECT_NE(page(url).find(kMarker), std::string::npos);
  // Nothing but this computer can reach it.
  EXPECT_EQ(listening_addresses(port_of(url)), std::set<std::string>{"0100007F"});
  // A second start of the same id returns the same URL, so the running server is reused.
  EXPECT_EQ(servers.start("p1", Fixture::folder), url);
  EXPECT_EQ(servers.port("p1"), port_of(url));

  // Starts at the same time share one server.
  const fs::path other = project_like_fixture(dir_.path() / "other");
  // Three concurrent starts of p2 must yield one address, proving they shared one server, and it
  // must differ from p1's.
  std::vector<std::future<std::string>> starts;
  for (int i = 0; i < 3; ++i) {
    starts.push_back(std::async(std::launch::async, [&] { return servers.start("p2", other); }));
  }
  std::set<std::string> addresses;
  for (auto& start : starts) addresses.insert(start.get());
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_NE(*addresses.begin(), url);
  EXPECT_NE(page(*addresses.begin()).find(kMarker), std::string::npos);
}

TEST_F(PreviewServersTest, AServerThatDiedIsStartedAgain) {
  PreviewServers servers(options());
  const std::string first = servers.start("p1", Fixture::folder);
  // SIGKILL leaves no chance to clean up; waiting until the port stops answering makes the next
  // start find a dead server rather than a dying one.
  ASSERT_GT(kill_server(port_of(first)), 0);
  ASSERT_TRUE(wait_until([&] { return !answers_http(port_of(first), std::chrono::milliseconds(500)); }));
  const std::string second = servers.start("p1", Fixture::folder);
  EXPECT_NE(page(second).find(kMarker), std::string::npos);
}

TEST_F(PreviewServersTest, StopAndGoingAwayEndTheServers) {
  std::uint16_t kept = 0;
  {
    // The block scope makes the destructor run before the final check, which shows going away ends
    // the servers left running.
    PreviewServers servers(options());
    const std::uint16_t stopped = port_of(servers.start("p1", Fixture::folder));
    kept = port_of(servers.start("p2", project_like_fixture(dir_.path() / "other")));
    EXPECT_TRUE(servers.stop("p1"));
    EXPECT_FALSE(answers_http(stopped, std::chrono::milliseconds(500)));
    EXPECT_FALSE(servers.port("p1"));
    // Stopping again returns false, as nothing is left to stop.
    EXPECT_FALSE(servers.stop("p1"));
    EXPECT_TRUE(answers_http(kept, testing::kPatience));
  }
  EXPECT_FALSE(answers_http(kept, std::chrono::milliseconds(500)));
}

TEST_F(PreviewServersTest, AProjectWithoutItsPackagesIsRefused) {
  PreviewServers servers(options());
  const fs::path bare = dir_.path() / "bare";
  // The folder has package.json but no node_modules, so start must refuse with a conflict naming
  // Vite.
  write_fixture(bare);
  try {
    servers.start("p1", bare);
    FAIL() << "started without Vite";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::conflict);
    EXPECT_NE(std::string(error.what()).find("(Vite) is not installed"), std::string::npos) << error.what();
  }
}

TEST_F(PreviewServersTest, AServerThatCannotStartTellsWhatItSaid) {
  PreviewServers servers(options());
  const fs::path broken = project_like_fixture(dir_.path() / "broken");
  // The config throws when loaded, so Vite exits before answering; the error must carry Vite's own
  // message and no port may be recorded.
  write_file(broken / "vite.config.js", "throw new Error('this config is broken on purpose')\n");
  try {
    servers.start("p1", broken);
    FAIL() << "a broken config started";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::failed);
    const std::string message = error.what();
    EXPECT_NE(message.find("stopped before it answered"), std::string::npos) << message;
    EXPECT_NE(message.find("this config is broken on purpose"), std::string::npos) << message;
  }
  EXPECT_FALSE(servers.port("p1"));
}

// What a project's package.json says about its development server.
TEST(PreviewCommandTest, ReadsTheNamedServerOrFallsBackToVite) {
  // The arguments expected when the project names no server; program empty in a case means a
  // refusal is expected, with refusal as a substring of its message.
  const std::vector<std::string> vite = {"--host", "127.0.0.1", "--port", "{port}", "--strictPort"};
  struct Case {
    const char* what;
    const char* manifest;  // nullptr: no package.json at all
    std::string program;   // empty: refused
    std::vector<std::string> args;
    const char* refusal = "";
  };
  // Missing file, no tessary field or tessary without preview give the Vite defaults; a preview
  // list gives program and arguments, "{port}" even inside a word. Refused: invalid JSON, anything
  // but a non-empty list of strings, a path or empty program name, and no "{port}".
  const std::vector<Case> cases = {
      {"no package.json", nullptr, "vite", vite},
      {"no field", R"({"name":"x","scripts":{"dev":"vite"}})", "vite", vite},
      {"other tessary fields", R"({"tessary":{"kind":"web"}})", "vite", vite},
      {"named server",
       R"({"tessary":{"preview":["expo","start","--web","--port","{port}"]}})",
       "expo",
       {"start", "--web", "--port", "{port}"}},
      {"port inside a word",
       R"({"tessary":{"preview":["serve","--listen=127.0.0.1:{port}"]}})",
       "serve",
       {"--listen=127.0.0.1:{port}"}},
      {"not JSON", R"({"tessary":)", "", {}, "not valid JSON"},
      {"not a list", R"({"tessary":{"preview":"expo start"}})", "", {}, "should list the command"},
      {"empty list", R"({"tessary":{"preview":[]}})", "", {}, "should list the command"},
      {"a number", R"({"tessary":{"preview":["expo",8081]}})", "", {}, "should list the command"},
      {"a path",
       R"({"tessary":{"preview":["../../bin/sh","{port}"]}})",
       "",
       {},
       "is not the name of a program"},
      {"no name", R"({"tessary":{"preview":["","{port}"]}})", "", {}, "is not the name of a program"},
      {"no port", R"({"tessary":{"preview":["expo","start","--web"]}})", "", {}, "has no \"{port}\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder per case so one case's package.json cannot reach the next.
    TempDir dir;
    if (c.manifest) write_file(dir.path() / "package.json", c.manifest);
    if (c.program.empty()) {
      try {
        preview_command(dir.path());
        ADD_FAILURE() << "accepted";
      } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::conflict);
        EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
      }
      continue;
    }
    const PreviewCommand command = preview_command(dir.path());
    EXPECT_EQ(command.program, c.program);
    EXPECT_EQ(command.args, c.args);
  }
}

// A named server: a small Node server standing in for Metro, installed as npm would (node_modules/.bin).
// It says what it was started with, and listens on --host when given, else on "localhost".
class NamedPreviewServer : public ::testing::Test {
 protected:
  // The script takes its port from --port or from after the last colon of --listen, echoes its
  // arguments in every reply and listens on --host or localhost.
  fs::path project(const std::string& name, const std::string& words) {
    const fs::path folder = dir_.path() / name;
    write_file(folder / "package.json",
               R"({"name":"named","private":true,"tessary":{"preview":[)" + words + "]}}");
    const fs::path program = folder / "node_modules" / ".bin" / "fixture-server";
    write_file(program, R"(#!/usr/bin/env node
const http = require('node:http')
const args = process.argv.slice(2)
const value = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : undefined)
const port = Number(value('--port') ?? (value('--listen') ?? '').split(':').pop())
http.createServer((request, response) => response.end('named server: ' + args.join(' ')))
  .listen(port, value('--host') ?? 'localhost')
)");
    // Without the execute bit the server could not be run from node_modules/.bin.
    fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
    return folder;
  }

  TempDir dir_;
};

TEST_F(NamedPreviewServer, StartsWithThePortAndStaysOnThisComputer) {
  PreviewServers servers(PreviewServers::Options{project_program_environment(environ)});
  const std::string url =
      servers.start("p1", project("named", R"("fixture-server","serve","--web","--port","{port}")"));
  const std::uint16_t port = port_of(url);
  // The reply shows "{port}" was replaced by the real port.
  EXPECT_EQ(page(url), "named server: serve --web --port " + std::to_string(port));
  // "localhost" became 127.0.0.1, where the service looks, and nothing else.
  EXPECT_EQ(listening_addresses(port), std::set<std::string>{"0100007F"});
  EXPECT_TRUE(non_loopback_listeners(port).empty());
  // A second start with the same folder reuses the running server.
  EXPECT_EQ(servers.start("p1", dir_.path() / "named"), url);
}

TEST_F(NamedPreviewServer, OneThatListensOnTheNetworkIsEndedAndRefused) {
  PreviewServers servers(PreviewServers::Options{project_program_environment(environ)});
  // This server binds every address, so start must end it, fail, and leave no process running with
  // the script's path.
  const fs::path open = project("open", R"("fixture-server","--host","0.0.0.0","--port","{port}")");
  try {
    servers.start("p1", open);
    FAIL() << "a server open to the network was used";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::failed);
    EXPECT_NE(std::string(error.what()).find("listened on 0.0.0.0"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(servers.port("p1"));
  EXPECT_EQ(processes_running((open / "node_modules" / ".bin" / "fixture-server").string()), 0);
}

TEST_F(NamedPreviewServer, OneThatIsNotInstalledIsNamedInTheRefusal) {
  PreviewServers servers(PreviewServers::Options{project_program_environment(environ)});
  // The project installs fixture-server but names metro-server, which is absent from
  // node_modules/.bin.
  const fs::path folder = project("missing", R"("metro-server","--port","{port}")");
  try {
    servers.start("p1", folder);
    FAIL() << "started a program that is not there";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::conflict);
    EXPECT_NE(std::string(error.what()).find("(metro-server) is not installed"), std::string::npos)
        << error.what();
  }
}

// Through the service: the route starts the server of a project the service installed, and deleting the
// project or stopping the service ends it.
class PreviewHttp : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    if (!Fixture::unavailable.empty()) GTEST_SKIP() << Fixture::unavailable;
    // The service gets the fixture as a template and the fixture's npm cache with offline
    // preference, so its install can reuse packages already fetched.
    write_fixture(templates_ / "vite-developer");
    env_["TESSARY_TEMPLATES_DIR"] = templates_.string();
    env_["npm_config_cache"] = TESSARY_NPM_CACHE;
    env_["npm_config_prefer_offline"] = "true";
    if (const char* path = std::getenv("PATH")) env_["PATH"] = path;
    for (const char* name : kNetworkSettings) {
      if (const char* value = std::getenv(name)) env_[name] = value;
    }
    // Environment entries are set before start so the service process receives them.
    ASSERT_NO_FATAL_FAILURE(start());
  }

  // A new project of the fixture's template with its packages installed.
  std::string installed_project(const std::string& name) {
    // Polls the project until its install ends either way, then expects done; the id is returned
    // even on failure.
    const std::string id = create_project(name, "vite-developer").value("id", "");
    nlohmann::json record;
    EXPECT_TRUE(wait_until(
        [&] {
          record = nlohmann::json::parse(send("GET", "/projects/" + id)->body);
          return record["install"] == "done" || record["install"] == "failed";
        },
        kInstallPatience));
    EXPECT_EQ(record["install"], "done") << record;
    return id;
  }

  std::string preview(const std::string& id) {
    const auto reply = send("POST", "/projects/" + id + "/preview");
    EXPECT_TRUE(reply && reply->status == 200) << (reply ? reply->body : "no reply");
    // An empty URL signals failure to the caller after the expectation has been reported.
    if (!reply || reply->status != 200) return "";
    return nlohmann::json::parse(reply->body)["url"];
  }
};

TEST_F(PreviewHttp, DeletingTheProjectOrStoppingTheServiceEndsItsPreview) {
  const std::string first = installed_project("First");
  const std::string second = installed_project("Second");
  const std::string url = preview(first);
  ASSERT_NE(page(url).find(kMarker), std::string::npos);
  EXPECT_EQ(preview(first), url);  // "Reload preview" keeps a healthy server
  const std::string other = preview(second);
  ASSERT_TRUE(answers_http(port_of(other), testing::kPatience));

  // Deleting the first project must end only its server; the second keeps answering.
  ASSERT_EQ(send("DELETE", "/projects/" + first)->status, 200);
  EXPECT_FALSE(answers_http(port_of(url), std::chrono::milliseconds(500)));
  EXPECT_TRUE(answers_http(port_of(other), testing::kPatience));

  // SIGTERM to the service must end the preview servers it still runs.
  agent_->send_signal(SIGTERM);
  ASSERT_TRUE(agent_->wait_exit());
  EXPECT_FALSE(answers_http(port_of(other), std::chrono::milliseconds(500)));
}

}  // namespace
}  // namespace tessary::agent

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // gtest owns what it is given.
  ::testing::AddGlobalTestEnvironment(new tessary::agent::Fixture);
  return RUN_ALL_TESTS();
}
