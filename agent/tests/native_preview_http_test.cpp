// The native engines and a native project's preview through the real service, with the stand-in
// toolchains installed where the service looks for the real ones.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent_process.hpp"
#include "service_fixture.hpp"
#include "temp_dir.hpp"

#ifndef TESSARY_STANDINS_DIR
#error "TESSARY_STANDINS_DIR must name the stand-ins folder"
#endif

namespace tessary::agent::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Reply = ReplyOf<json>;

// Every program linked by link_standin, and the frame.png the captures are compared against, come
// from this folder; the build must define TESSARY_STANDINS_DIR.
const fs::path kStandins = fs::path(TESSARY_STANDINS_DIR) / "toolchains";

// Reads the whole file as bytes; a missing file yields an empty string, because the failed stream
// gives an empty iterator range.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders first, then truncates and writes; used for template files,
// steering files and the device list.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The check header exactly as the service sends it: the HTTP client decodes %-escapes in header values.
std::string raw_check_header(std::uint16_t port, const std::string& path) {
  // Speaks HTTP over a bare socket so the header value arrives exactly as sent. Each failure
  // returns a short text instead of throwing, and that text then shows in the failed comparison.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "no socket";
  const UniqueFd owned(fd);
  // Bounds each recv by kPatience, so a server that never answers cannot hang the test.
  timeval patience{kPatience.count(), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "no connection";
  const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                              kToken + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return "not sent";
  std::string received;
  char buffer[4096];
  // Reads only until the end of the head, since the body is not needed; a closed or timed-out
  // socket also ends the loop.
  while (received.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  std::string head = received.substr(0, received.find("\r\n\r\n"));
  // CRs become LFs so every header line follows an LF. The name starts with LF so it matches only
  // at a line start. The search runs on a lowercased copy because header names ignore case, while
  // the value is cut from the original to keep its case.
  std::transform(head.begin(), head.end(), head.begin(), [](char c) { return c == '\r' ? '\n' : c; });
  const std::string name = "\nx-tessary-check: ";
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::size_t at = lower.find(name);
  if (at == std::string::npos) return "no header in: " + head;
  const std::size_t from = at + name.size();
  // The value runs to the next line end; if there is none, find gives npos and substr takes the
  // rest of the head.
  return head.substr(from, head.find('\n', from) - from);
}

// Replaces whatever is at `as` with a symlink to the named program. Removing first lets a test
// link the same path twice, since create_symlink fails on an existing path.
void link_standin(const std::string& name, const fs::path& as) {
  fs::create_directories(as.parent_path());
  fs::remove(as);
  fs::create_symlink(kStandins / name, as);
}

// A Unity project the way the template lays it out, as far as the engine hooks go; an Unreal project with
// its .uproject and Python scripts; a Vision Pro project; a web project.
void make_templates(const fs::path& dir) {
  // This file names version 6000.0.23f1, the editor the capture and build tests expect to be
  // chosen when it is installed.
  write_text(dir / "unity-quest-developer" / "ProjectSettings" / "ProjectVersion.txt",
             "m_EditorVersion: 6000.0.23f1\nm_EditorVersionWithRevision: 6000.0.23f1 (1c4764c07fb4)\n");
  write_text(dir / "unity-quest-developer" / "Assets" / "Editor" / "TessaryTools.cs",
             "namespace Tessary.EditorTools { public static class TessaryTools { public static void "
             "CaptureFrame() {} "
             "public static void BuildAndroid() {} } }\n");
  // EngineAssociation 5.4 is what makes open-editor pick the 5.4 engine over an installed 5.5.
  write_text(dir / "unreal-xr-developer" / "XRGame.uproject",
             R"({"FileVersion": 3, "EngineAssociation": "5.4", "Modules": []})");
  write_text(dir / "unreal-xr-developer" / "Content" / "Python" / "build_level.py", "import unreal\n");
  write_text(dir / "unreal-xr-developer" / "Content" / "Python" / "capture.py", "import unreal\n");
  write_text(dir / "visionos-developer" / "Spatial.xcodeproj" / "project.pbxproj", "// !$*UTF8*$!\n");
  write_text(dir / "plain-developer" / "index.html", "<p>a web project</p>");
}

class NativePreviewHttp : public ServiceFixture {
 protected:
  // Runs before each test's start(), so these env_ entries reach the service. They set the
  // templates folder and a PATH that puts bin_ first, so programs linked there are found. They
  // also name the calls log that calls() reads and the device list the tests write.
  void SetUp() override {
    make_templates(templates_);
    fs::create_directories(bin_);
    env_["TESSARY_TEMPLATES_DIR"] = templates_.string();
    env_["PATH"] = bin_.string() + ":/usr/bin:/bin";
    env_["STANDIN_CALLS"] = calls_.string();
    env_["STANDIN_ADB_DEVICES"] = devices_.string();
  }

  // Sends through the fixture and parses the body as JSON into a Reply of status and body.
  Reply call(const std::string& method, const std::string& path, const std::string& body = "") {
    return reply_of<json>(send(method, path, body));
  }

  // A Unity Editor as Unity Hub installs it, with the build modules named by their folders.
  fs::path install_unity(const std::string& version, const std::vector<std::string>& module_folders,
                         const fs::path& hub = {}) {
    // Without `hub`, the editor goes under home_/Unity/Hub/Editor/<version>/Editor. Each module is
    // only an empty folder under Data/PlaybackEngines, which discovery reports under short names
    // such as android or web.
    const fs::path editor = (hub.empty() ? home_ / "Unity" / "Hub" / "Editor" : hub) / version / "Editor";
    link_standin("unity-editor", editor / "Unity");
    for (const auto& folder : module_folders)
      fs::create_directories(editor / "Data" / "PlaybackEngines" / folder);
    return editor;
  }

  // An Unreal Engine install folder; with `bundled_clang`, the toolchain Unreal brings along.
  void install_unreal(const fs::path& root, int major, int minor, int patch, bool bundled_clang = false) {
    // Build.version holds the version numbers as JSON, which discovery reports as
    // major.minor.patch: 5, 4, 4 becomes "5.4.4".
    const fs::path engine = root / "Engine";
    write_text(
        engine / "Build" / "Build.version",
        json{{"MajorVersion", major}, {"MinorVersion", minor}, {"PatchVersion", patch}, {"Changelist", 0}}
            .dump());
    link_standin("unreal-editor-cmd", engine / "Binaries" / "Linux" / "UnrealEditor-Cmd");
    link_standin("unreal-editor", engine / "Binaries" / "Linux" / "UnrealEditor");
    link_standin("run-uat", engine / "Build" / "BatchFiles" / "RunUAT.sh");
    // Only the folder is made; the discovery test expects it alone to make the cpp toolchain ready
    // and to be named in "found".
    if (bundled_clang) {
      fs::create_directories(engine / "Extras" / "ThirdPartyNotUE" / "SDKs" / "HostLinux" / "Linux_x64" /
                             "v22_clang-16.0.6-centos7");
    }
  }

  // One entry per line of the calls log, in the order written. An absent file gives an empty list,
  // so tests remove it to start counting afresh.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::ifstream in(calls_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The project's folder and id, made from `template_id`.
  std::pair<std::string, fs::path> project(const std::string& name, const std::string& template_id) {
    // Missing id or path members come back empty, which callers catch with
    // ASSERT_FALSE(id.empty()).
    const json record = create_project(name, template_id);
    return {record.value("id", ""), fs::path(record.value("path", ""))};
  }

  // Writes the mode file inside the project's .standin folder. The modes used here are fail,
  // no-picture, check-failed, hang and gate.
  static void steer(const fs::path& folder, const std::string& mode) {
    write_text(folder / ".standin" / "mode", mode);
  }

  json build_state(const std::string& id) { return call("GET", "/projects/" + id + "/build").body; }

  // Waits for the build to leave building and installing; its last status.
  json finished_build(const std::string& id) {
    json status;
    // Polls until the state is neither building nor installing. If wait_until gives up, the
    // failure is recorded but the last status is still returned, so the caller's checks print it.
    EXPECT_TRUE(wait_until([&] {
      status = build_state(id);
      const std::string state = status.value("state", "");
      return state != "building" && state != "installing";
    })) << status.dump();
    return status;
  }

  // Paths under dir_: a home folder for editor and engine installs, the folder put first on PATH,
  // the calls log and the device list file.
  fs::path home_ = dir_.path() / "home";
  fs::path bin_ = dir_.path() / "bin";
  fs::path calls_ = dir_.path() / "calls.txt";
  fs::path devices_ = dir_.path() / "adb-devices.txt";
};

// The service starts once, and then the installed toolchains change step by step. /toolchains is
// checked after each step, so discovery must reflect changes made after start.
TEST_F(NativePreviewHttp, DiscoveryFollowsWhatIsInstalled) {
  env_["TESSARY_UNITY_EDITORS"] = (dir_.path() / "more-editors").string();
  env_["TESSARY_UNREAL_ENGINES"] = (dir_.path() / "UE_custom").string();
  ASSERT_NO_FATAL_FAILURE(start());

  const auto versions = [](const json& list) {
    std::vector<std::string> out;
    for (const auto& each : list) out.push_back(each.value("version", ""));
    return out;
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    std::function<void(const json&)> expect;
  };
  // Steps run in order and keep what earlier ones installed. The four editors from the second step
  // are still counted after the CLI is removed in the last step.
  const std::vector<Step> steps{
      {"nothing installed", [] {},
       [&](const json& r) {
         EXPECT_EQ(r["unity"]["editors"], json::array());
         EXPECT_FALSE(r["unity"].contains("cli"));
         EXPECT_TRUE(r["xcode"].is_null());
         EXPECT_EQ(r["unreal"]["editors"], json::array());
         EXPECT_EQ(r["cppInstall"]["state"], "idle");
         EXPECT_FALSE(r["unreal"]["cpp"].contains("install")) << "nothing installs with one click on Linux";
         EXPECT_FALSE(r["unreal"]["cpp"].value("needs", "").empty());
       }},
      {"editors with and without modules, in Hub's folder, its secondary folder and the setting",
       [&] {
         install_unity("6000.0.23f1",
                       {"AndroidPlayer", "LinuxStandaloneSupport", "WebGLSupport", "SomethingNew"});
         install_unity("2022.3.10f1", {});
         write_text(home_ / ".config" / "UnityHub" / "secondaryInstallPath.json",
                    json((dir_.path() / "secondary").string()).dump());
         install_unity("6000.0.9f1", {"iOSSupport", "VisionOSPlayer"}, dir_.path() / "secondary");
         // The setting may name an editor's own folder as well as a folder of them.
         link_standin("unity-editor", dir_.path() / "more-editors" / "Editor" / "Unity");
       },
       [&](const json& r) {
         // Newest first, compared as numbers: 6000.0.23f1 precedes 6000.0.9f1, which plain text
         // order would reverse. The editor found only through the setting comes last, named after
         // its folder.
         EXPECT_EQ(versions(r["unity"]["editors"]),
                   (std::vector<std::string>{"6000.0.23f1", "6000.0.9f1", "2022.3.10f1", "more-editors"}));
         // Known module folders get short names (AndroidPlayer to android, LinuxStandaloneSupport
         // to linux, WebGLSupport to web), and an unknown one keeps its name. The list is sorted,
         // so the capitalised unknown name comes first.
         EXPECT_EQ(r["unity"]["editors"][0]["modules"], json({"SomethingNew", "android", "linux", "web"}));
         EXPECT_EQ(r["unity"]["editors"][1]["modules"], json({"ios", "visionos"}));
         EXPECT_EQ(r["unity"]["editors"][2]["modules"], json::array());
         EXPECT_FALSE(r["unity"].contains("cli"));
       }},
      {"the Unity CLI on PATH", [&] { link_standin("unity-cli", bin_ / "unity"); },
       [&](const json& r) {
         EXPECT_EQ(r["unity"].value("cli", ""), (bin_ / "unity").string());
         EXPECT_EQ(r["unity"].value("cliVersion", ""), "unity 1.4.2 (stand-in)");
       }},
      {"Unreal 4.27 in the home folder and 5.4 in the setting, with its own clang",
       [&] {
         install_unreal(home_ / "UnrealEngine", 4, 27, 2);
         install_unreal(dir_.path() / "UE_custom", 5, 4, 4, true);
       },
       [&](const json& r) {
         EXPECT_EQ(versions(r["unreal"]["editors"]), (std::vector<std::string>{"5.4.4", "4.27.2"}));
         EXPECT_EQ(r["unreal"]["cpp"]["ready"], true);
         EXPECT_NE(r["unreal"]["cpp"].value("found", "").find("Unreal Engine 5.4.4"), std::string::npos)
             << r["unreal"]["cpp"].dump();
       }},
      {"the CLI gone again", [&] { fs::remove(bin_ / "unity"); },
       [&](const json& r) {
         EXPECT_FALSE(r["unity"].contains("cli"));
         EXPECT_EQ(r["unity"]["editors"].size(), 4u);
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const Reply reply = call("GET", "/toolchains");
    ASSERT_EQ(reply.status, 200);
    step.expect(reply.body);
  }

  // Installing the C++ toolchain is refused with 409 on this platform, and the error gives the
  // command to run instead.
  const Reply install = call("POST", "/toolchains/unreal-cpp/install");
  EXPECT_EQ(install.status, 409);
  EXPECT_NE(install.body.value("error", "").find("sudo apt install clang"), std::string::npos)
      << install.body;
}

TEST_F(NativePreviewHttp, UnityCaptureRunsTheEditorTheProjectNamesAndAnswersThePicture) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto [id, folder] = project("Quest Game", "unity-quest-developer");
  ASSERT_FALSE(id.empty());

  // The project names 6000.0.23f1: without it, the newest 6000 is used, never another major version.
  install_unity("2023.2.1f1", {});
  install_unity("6000.0.9f1", {});
  install_unity("6000.0.30f1", {});
  struct Case {
    const char* what;
    const char* expected_editor;
  };
  // The named version is installed only in the second case. The first case therefore sees
  // 2023.2.1f1, 6000.0.9f1 and 6000.0.30f1 and must pick 6000.0.30f1: the same major as the named
  // 6000, and the newest within it.
  for (const Case& c :
       {Case{"the newest of the same major", "6000.0.30f1"}, Case{"the one it names", "6000.0.23f1"}}) {
    SCOPED_TRACE(c.what);
    if (std::string(c.expected_editor) == "6000.0.23f1") install_unity("6000.0.23f1", {});
    // Removing the calls log makes the single expected line belong to this capture alone.
    fs::remove(calls_);
    const auto result = client().Post("/projects/" + id + "/capture");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(result->body, read_text(kStandins / "frame.png"));
    // The HTTP client hands header values over decoded.
    EXPECT_EQ(result->get_header_value("x-tessary-check"), "ok: play mode ran 60 frames without errors");
    const auto lines = calls();
    ASSERT_EQ(lines.size(), 1u);
    // Matched as a prefix because -tessaryOutput is followed by an absolute output path the
    // service chooses; the chosen editor version appears in parentheses.
    EXPECT_TRUE(lines[0].starts_with(
        "unity-editor(" + std::string(c.expected_editor) + ") -batchmode -projectPath " + folder.string() +
        " -executeMethod Tessary.EditorTools.TessaryTools.CaptureFrame -tessaryOutput /"))
        << lines[0];
  }
}

TEST_F(NativePreviewHttp, CaptureFailuresAreToldInTheUsersWords) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto [unity_id, unity_folder] = project("Quest Game", "unity-quest-developer");
  const auto [vision_id, vision_folder] = project("Spatial", "visionos-developer");
  const auto [web_id, web_folder] = project("Web", "plain-developer");
  const auto [unreal_id, unreal_folder] = project("Level", "unreal-xr-developer");

  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string id;
    int status;
    std::string message_part;
  };
  // Cases run in order and share state, so each prepare builds on the one before. The "fail" mode
  // stays until "no-picture" replaces it, and the 4.27 engine stays installed for the
  // script-failure case. The statuses are 409 when nothing suitable is found or the project type
  // has no capture, 500 when the program runs but fails, and 501 for a project that needs another
  // platform.
  const std::vector<Case> cases{
      {"no Unity Editor", [] {}, unity_id, 409, "No Unity Editor was found on this computer"},
      {"only another major version", [&] { install_unity("2022.3.10f1", {}); }, unity_id, 409,
       "no Unity Editor of that major version"},
      {"the editor fails",
       [&] {
         install_unity("6000.0.23f1", {});
         steer(unity_folder, "fail");
       },
       unity_id, 500, "error CS1002: ; expected"},
      {"no picture comes out", [&] { steer(unity_folder, "no-picture"); }, unity_id, 500,
       "finished without a picture"},
      {"Xcode", [] {}, vision_id, 501, "Xcode runs only on a Mac"},
      {"a web project", [] {}, web_id, 409, "live preview"},
      {"Unreal 4 only", [&] { install_unreal(home_ / "UnrealEngine", 4, 27, 2); }, unreal_id, 409,
       "Unreal Engine 5 was not found"},
      {"the level script fails",
       [&] {
         install_unreal(home_ / "Unreal Engine" / "UE_5.4", 5, 4, 1);
         steer(unreal_folder, "fail");
       },
       unreal_id, 500, "NameError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    const Reply reply = call("POST", "/projects/" + c.id + "/capture");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_NE(reply.body.value("error", "").find(c.message_part), std::string::npos) << reply.body;
  }

  // A failed check still shows its picture, with the check saying what failed.
  steer(unity_folder, "check-failed");
  const auto result = client().Post("/projects/" + unity_id + "/capture");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200) << result->body;
  EXPECT_EQ(result->body, read_text(kStandins / "frame.png"));
  // The decoded check is matched only by prefix. The raw request below makes a second capture in
  // the same mode to see the encoded form.
  EXPECT_TRUE(result->get_header_value("x-tessary-check").starts_with("failed: play mode logged 2 errors"));
  // On the wire the check is URI-encoded, so that any text fits in a header.
  EXPECT_EQ(raw_check_header(port(), "/projects/" + unity_id + "/capture"),
            "failed%3A%20play%20mode%20logged%202%20errors%20(NullReferenceException%20in%20Spin.Update)");
}

TEST_F(NativePreviewHttp, UnrealCaptureBuildsTheLevelThenTakesThePicture) {
  // Both engines are installed before start, so the service sees them when the project is opened
  // later.
  install_unreal(home_ / "Unreal Engine" / "UE_5.5", 5, 5, 0);
  install_unreal(home_ / "Unreal Engine" / "UE_5.4", 5, 4, 4);
  ASSERT_NO_FATAL_FAILURE(start());
  const auto [id, folder] = project("Level", "unreal-xr-developer");

  const auto result = client().Post("/projects/" + id + "/capture");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200) << result->body;
  EXPECT_EQ(result->body, read_text(kStandins / "frame.png"));
  EXPECT_TRUE(result->get_header_value("x-tessary-check").starts_with("ok: "))
      << result->get_header_value("x-tessary-check");
  const auto lines = calls();
  // Capture calls the editor command twice: first build_level.py headless with -nullrhi, then
  // capture.py with an --output path.
  ASSERT_EQ(lines.size(), 2u);
  const std::string uproject = (folder / "XRGame.uproject").string();
  EXPECT_EQ(lines[0], "UnrealEditor-Cmd " + uproject + " -run=pythonscript -script=\"" +
                          (folder / "Content" / "Python" / "build_level.py").string() +
                          "\" -unattended -nullrhi");
  EXPECT_TRUE(lines[1].starts_with("UnrealEditor-Cmd " + uproject + " -ExecutePythonScript=\"" +
                                   (folder / "Content" / "Python" / "capture.py").string() + " --output /"))
      << lines[1];

  // The project asks for 5.4: that engine, not the newer one, opens it.
  ASSERT_EQ(call("POST", "/projects/" + id + "/open-editor").status, 200);
  // open-editor answers before the editor has been called, so the test polls for the third log
  // line.
  ASSERT_TRUE(wait_until([&] { return calls().size() == 3; }));
  EXPECT_EQ(calls()[2], "UnrealEditor " + uproject);
}

TEST_F(NativePreviewHttp, AStuckEngineIsStoppedAtTheTimeLimitAndWhenTheServiceStops) {
  // With a limit of 2, the hung capture must fail with a 500 that states the limit and quotes the
  // end of the engine's log.
  env_["TESSARY_NATIVE_TIME_LIMIT"] = "2";
  install_unity("6000.0.23f1", {"AndroidPlayer"});
  ASSERT_NO_FATAL_FAILURE(start());
  const auto [id, folder] = project("Quest Game", "unity-quest-developer");
  steer(folder, "hang");

  const Reply reply = call("POST", "/projects/" + id + "/capture");
  EXPECT_EQ(reply.status, 500);
  EXPECT_NE(reply.body.value("error", "").find("did not finish within 2 seconds"), std::string::npos)
      << reply.body;
  EXPECT_NE(reply.body.value("error", "").find("Entering play mode"), std::string::npos)
      << "the end of its log";
  // Reaching the limit must also end the process, so none may stay working in the project folder.
  EXPECT_TRUE(wait_none_working_in(folder));

  // A build that runs when the service stops ends with it.
  env_["TESSARY_NATIVE_TIME_LIMIT"] = "3600";
  // Starts the service again with a long limit, so only the SIGTERM below can end the hung build.
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(call("POST", "/projects/" + id + "/build", R"({"install":false})").status, 200);
  // Waits until the build's process exists, so the signal arrives while the build is really
  // running.
  ASSERT_TRUE(wait_until([&] { return !processes_working_in(folder).empty(); }));
  agent_->send_signal(SIGTERM);
  ASSERT_TRUE(agent_->wait_exit());
  EXPECT_TRUE(wait_none_working_in(folder));
}

TEST_F(NativePreviewHttp, OnlyOnePictureAtATimePerProject) {
  install_unity("6000.0.23f1", {});
  ASSERT_NO_FATAL_FAILURE(start());
  const auto [id, folder] = project("Quest Game", "unity-quest-developer");
  steer(folder, "hang");

  // The first capture hangs on its own thread. Only the SIGTERM later ends the service, which lets
  // that request return and the thread be joined.
  std::thread first([&] { client().Post("/projects/" + id + "/capture"); });
  ASSERT_TRUE(wait_until([&] { return !processes_working_in(folder).empty(); }));
  // A second connection with the same token asks for the same project while the first capture is
  // still running.
  httplib::Client second("127.0.0.1", port());
  second.set_bearer_token_auth(kToken);
  const auto busy = second.Post("/projects/" + id + "/capture");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 409);
  EXPECT_NE(busy->body.find("being made already"), std::string::npos) << busy->body;
  agent_->send_signal(SIGTERM);
  first.join();
  ASSERT_TRUE(agent_->wait_exit());
  EXPECT_TRUE(wait_none_working_in(folder));
}

TEST_F(NativePreviewHttp, OpenEditorStartsTheEditorOnTheProject) {
  install_unity("6000.0.23f1", {});
  ASSERT_NO_FATAL_FAILURE(start());
  const auto [id, folder] = project("Quest Game", "unity-quest-developer");
  const auto [vision_id, vision_folder] = project("Spatial", "visionos-developer");

  const Reply opened = call("POST", "/projects/" + id + "/open-editor");
  ASSERT_EQ(opened.status, 200) << opened.body;
  // open-editor answers before the editor is called, hence the wait. The expected line has no
  // -batchmode, unlike capture and build.
  ASSERT_TRUE(wait_until([&] { return !calls().empty(); }));
  EXPECT_EQ(calls()[0], "unity-editor(6000.0.23f1) -projectPath " + folder.string());

  const Reply xcode = call("POST", "/projects/" + vision_id + "/open-editor");
  EXPECT_EQ(xcode.status, 501);
  EXPECT_NE(xcode.body.value("error", "").find("Xcode runs only on a Mac"), std::string::npos);
}

TEST_F(NativePreviewHttp, UnityBuildGoesThroughItsStatesAndInstallsOnAReadyHeadset) {
  install_unity("6000.0.23f1", {"AndroidPlayer"});
  link_standin("adb", bin_ / "adb");
  ASSERT_NO_FATAL_FAILURE(start());
  const auto [id, folder] = project("Quest Game", "unity-quest-developer");
  const std::string apk = (folder / "Builds" / "Quest-Game.apk").string();

  // A project never built reports idle with an empty message and no app member.
  EXPECT_EQ(build_state(id), json({{"state", "idle"}, {"message", ""}}));

  // In gate mode the build waits until the go file appears. Meanwhile the state can be read as
  // building, and a second build request is refused with 409.
  steer(folder, "gate");
  const Reply started = call("POST", "/projects/" + id + "/build", R"({"install":true})");
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_EQ(started.body["state"], "building");
  EXPECT_EQ(build_state(id)["state"], "building");
  const Reply again = call("POST", "/projects/" + id + "/build", R"({"install":true})");
  EXPECT_EQ(again.status, 409);
  write_text(folder / ".standin" / "go", "");

  struct Case {
    const char* what;
    const char* devices;
    const char* state;
    std::string message;
  };
  const std::vector<Case> cases{
      {"no headset", "", "done",
       "Built Builds/Quest-Game.apk; no headset is connected, so it was not installed."},
      {"a headset that has not allowed this computer", "1WMHH000X\tunauthorized\n", "done",
       "Built Builds/Quest-Game.apk; the headset has not allowed this computer yet (accept USB debugging in "
       "the "
       "headset), so it was not installed."},
      {"a ready headset", "1WMHH000X\tdevice\n", "done",
       "Built Builds/Quest-Game.apk and installed it on the headset (1WMHH000X)."},
  };
  // Only the first case finishes the build started above; each later case writes the device list
  // and then starts a new build. Every case expects state done, with the message depending only on
  // the listed device.
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(devices_, std::string("") + c.devices);
    if (!first) {
      ASSERT_EQ(call("POST", "/projects/" + id + "/build", R"({"install":true})").status, 200);
    }
    first = false;
    const json status = finished_build(id);
    EXPECT_EQ(status.value("state", ""), c.state);
    EXPECT_EQ(status.value("message", ""), c.message);
    ASSERT_TRUE(status.contains("app")) << status;
    // The reported size must equal the apk on disk, and builtAt must be positive.
    EXPECT_EQ(status["app"].value("bytes", std::uintmax_t{0}), fs::file_size(apk));
    EXPECT_GT(status["app"].value("builtAt", 0.0), 0.0);
  }
  const auto lines = calls();
  // After all cases, the log must hold an install to the ready device by its serial, and a batch
  // build for Android that writes to the apk path.
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "adb -s 1WMHH000X install -r " + apk) != lines.end());
  EXPECT_TRUE(std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.starts_with("unity-editor(6000.0.23f1) -batchmode -quit -projectPath " +
                                        folder.string() +
                                        " -buildTarget Android -executeMethod "
                                        "Tessary.EditorTools.TessaryTools.BuildAndroid -tessaryOutput " +
                                        apk + " -logFile /");
              }) != lines.end());
}

// A failed build still answers the start request with 200; the failure shows only in the polled
// state and message.
TEST_F(NativePreviewHttp, BuildFailuresEndInTheFailedState) {
  install_unity("6000.0.23f1", {});
  ASSERT_NO_FATAL_FAILURE(start());
  const auto [id, folder] = project("Quest Game", "unity-quest-developer");
  const auto [unreal_id, unreal_folder] = project("Level", "unreal-xr-developer");

  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string id;
    std::string message_part;
  };
  const std::vector<Case> cases{
      {"no Android module", [] {}, id, "has no Android module"},
      {"the build fails",
       [&] {
         install_unity("6000.0.23f1", {"AndroidPlayer"});
         steer(folder, "fail");
       },
       id, "Gradle build failed"},
      {"Unreal cooks nothing",
       [&] {
         install_unreal(home_ / "UnrealEngine", 5, 4, 0);
         steer(unreal_folder, "fail");
       },
       unreal_id, "ERROR: cook failed"},
  };
  // Cases share state: the first fails for lack of the AndroidPlayer module, and the second
  // installs that module and then steers the build to fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    ASSERT_EQ(call("POST", "/projects/" + c.id + "/build", R"({"install":true})").status, 200);
    const json status = finished_build(c.id);
    EXPECT_EQ(status.value("state", ""), "failed");
    EXPECT_NE(status.value("message", "").find(c.message_part), std::string::npos) << status;
  }
}

TEST_F(NativePreviewHttp, UnrealBuildArchivesTheAppUnderBuilds) {
  install_unreal(home_ / "UnrealEngine", 5, 4, 0);
  ASSERT_NO_FATAL_FAILURE(start());
  const auto [id, folder] = project("Level", "unreal-xr-developer");

  ASSERT_EQ(call("POST", "/projects/" + id + "/build", R"({"install":false})").status, 200);
  const json status = finished_build(id);
  EXPECT_EQ(status.value("state", ""), "done");
  EXPECT_EQ(status.value("message", ""), "Built Builds/Android/XRGame-arm64.apk.");
  EXPECT_EQ(status["app"].value("bytes", std::uintmax_t{0}),
            fs::file_size(folder / "Builds" / "Android" / "XRGame-arm64.apk"));
  const auto lines = calls();
  ASSERT_EQ(lines.size(), 1u);
  // A single RunUAT call builds, cooks, stages, packages and archives into the project's Builds
  // folder, where the apk appears under Android.
  EXPECT_EQ(lines[0],
            "RunUAT BuildCookRun -project=" + (folder / "XRGame.uproject").string() +
                " -platform=Android -clientconfig=Development -build -cook -stage -package -archive "
                "-archivedirectory=" +
                (folder / "Builds").string() + " -unattended");
}

}  // namespace
}  // namespace tessary::agent::testing
