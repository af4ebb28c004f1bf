// A preview opened on a headset over USB, through the real service and the adb stand-in
// (standins/adb): the device report, the forwarding and the browser call, and the refusals.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "headset/adb.hpp"
#include "headset_support.hpp"
#include "service_fixture.hpp"
#include "temp_dir.hpp"

namespace tessary::agent::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Reply = ReplyOf<json>;

// Reads the whole file as one string; a file that does not exist yet yields an empty string, so
// calls() before adb has run anything reads as empty.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr const char* kQuest =
    "1WMHH815K10123         device usb:1-1 product:eureka model:Quest_3 device:eureka transport_id:1\n";
// An unauthorized device carries no model field, so its report entry has only serial and state.
constexpr const char* kUnauthorized = "2G0YC1ZF8B0042         unauthorized usb:1-2 transport_id:2\n";
constexpr const char* kOffline = "192.168.1.40:5555      offline product:pico model:A9210 transport_id:3\n";

class HeadsetUsb : public ServiceFixture {
 protected:
  void SetUp() override {
    write_file(templates_ / "scene-developer" / "index.html", "<p>scene</p>");
    fs::create_directories(adb_dir_);
    env_["TESSARY_TEMPLATES_DIR"] = templates_.string();
    env_["TESSARY_ADB"] = TESSARY_ADB_STANDIN;
    env_["ADB_STANDIN_DIR"] = adb_dir_.string();
    ASSERT_NO_FATAL_FAILURE(start());
  }

  // Sends through the fixture and parses the reply body as JSON, so tests compare whole objects.
  Reply call(const std::string& method, const std::string& path, const std::string& body = "") {
    return reply_of<json>(send(method, path, body));
  }

  // A project whose development server is the stand-in, once its (empty) install is over.
  std::string previewable_project() {
    const json project = create_project("Scene", "scene-developer");
    const std::string id = project.value("id", "");
    install_standin_vite(project.value("path", ""));
    EXPECT_TRUE(wait_until([&] {
      const std::string install = call("GET", "/projects/" + id).body.value("install", "");
      return install != "pending" && install != "running";
    }));
    return id;
  }

  void plug(const std::string& lines) { write_file(adb_dir_ / "devices", lines); }
  std::string calls() const { return read_text(adb_dir_ / "calls"); }

  // dir_ belongs to the base fixture and is built before this member, so its path is ready here.
  fs::path adb_dir_ = dir_.path() / "adb";
};

TEST_F(HeadsetUsb, DeviceReportListsWhatAdbSees) {
  struct Case {
    const char* name;
    std::string lines;
    json devices;
  };
  const Case cases[] = {
      {"nothing plugged in", "", json::array()},
      {"a headset with its model, spaces restored", kQuest,
       json::parse(R"([{"serial":"1WMHH815K10123","state":"device","model":"Quest 3"}])")},
      {"not yet allowed, no model", kUnauthorized,
       json::parse(R"([{"serial":"2G0YC1ZF8B0042","state":"unauthorized"}])")},
      {"daemon notes skipped, every state kept",
       std::string("* daemon not running; starting now at tcp:5037\n* daemon started successfully\n") +
           kQuest + kOffline,
       json::parse(R"([{"serial":"1WMHH815K10123","state":"device","model":"Quest 3"},
                       {"serial":"192.168.1.40:5555","state":"offline","model":"A9210"}])")},
  };
  // Cases run against one service; plug() overwrites the list each time, so no case sees an
  // earlier one's devices.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plug(c.lines);
    const Reply report = call("GET", "/headset/devices");
    ASSERT_EQ(report.status, 200) << report.body;
    EXPECT_EQ(report.body, (json{{"adb", true}, {"devices", c.devices}}));
  }
}

// Restarting with adb pointed at a missing file: listing still answers 200 with adb false, while
// opening is refused with 404 and an install hint.
TEST_F(HeadsetUsb, WithoutAdbTheReportSaysSoAndOpeningExplains) {
  env_["TESSARY_ADB"] = (dir_.path() / "no-such-adb").string();
  ASSERT_NO_FATAL_FAILURE(start());
  const Reply report = call("GET", "/headset/devices");
  ASSERT_EQ(report.status, 200);
  EXPECT_EQ(report.body, (json{{"adb", false}, {"devices", json::array()}}));

  const std::string id = previewable_project();
  const Reply open = call("POST", "/projects/" + id + "/headset/usb", R"({"serial":"1WMHH815K10123"})");
  EXPECT_EQ(open.status, 404) << open.body;
  EXPECT_NE(open.body.value("error", "").find("adb (Android platform-tools) is not installed"),
            std::string::npos)
      << open.body;
}

TEST_F(HeadsetUsb, OpenCarriesThePreviewPortAndOpensTheBrowser) {
  plug(kQuest);
  const std::string id = previewable_project();
  const Reply open = call("POST", "/projects/" + id + "/headset/usb", R"({"serial":"1WMHH815K10123"})");
  ASSERT_EQ(open.status, 200) << open.body;

  // The headset's localhost port is the preview's own, so the page is the one the preview shows.
  const Reply preview = call("POST", "/projects/" + id + "/preview");
  ASSERT_EQ(preview.status, 200) << preview.body;
  const std::string address = preview.body.value("url", "");
  const std::string port = address.substr(address.rfind(':') + 1, address.size() - address.rfind(':') - 2);
  const std::string url = "http://localhost:" + port + "/";
  EXPECT_EQ(open.body, (json{{"url", url}}));
  const std::string made = calls();
  EXPECT_NE(made.find("-s 1WMHH815K10123 reverse tcp:" + port + " tcp:" + port + "\n"), std::string::npos)
      << made;
  EXPECT_NE(made.find("-s 1WMHH815K10123 shell am start -a android.intent.action.VIEW -d " + url + "\n"),
            std::string::npos)
      << made;

  const Reply state = call("GET", "/projects/" + id + "/headset");
  ASSERT_EQ(state.status, 200);
  EXPECT_EQ(state.body, (json{{"usb", {{"serial", "1WMHH815K10123"}, {"url", url}}}}));

  // Removing twice shows removal is reported honestly: true once, then false with the headset
  // state empty.
  const Reply removed = call("DELETE", "/projects/" + id + "/headset/usb");
  ASSERT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body, (json{{"removed", true}}));
  EXPECT_NE(calls().find("-s 1WMHH815K10123 reverse --remove tcp:" + port + "\n"), std::string::npos);
  EXPECT_EQ(call("GET", "/projects/" + id + "/headset").body, json::object());
  EXPECT_EQ(call("DELETE", "/projects/" + id + "/headset/usb").body, (json{{"removed", false}}));
}

// All three devices are plugged, so each refusal below comes from the serial or the device's
// state, not from an empty list.
TEST_F(HeadsetUsb, OpenRefusesInTheUsersWords) {
  plug(std::string(kQuest) + kUnauthorized + kOffline);
  const std::string id = previewable_project();
  struct Case {
    const char* name;
    json body;
    int status;
    std::string says;
    bool reaches_device;  // whether adb is asked to touch a device at all
  };
  const Case cases[] = {
      {"no serial", json::object(), 400, "Choose the headset", false},
      {"a serial that is an option",
       {{"serial", "--help"}},
       400,
       "is not the serial number of a device",
       false},
      {"a serial with a space", {{"serial", "a b"}}, 400, "is not the serial number of a device", false},
      {"a serial with a quote", {{"serial", "x';rm"}}, 400, "is not the serial number of a device", false},
      {"unplugged", {{"serial", "0000GONE"}}, 404, "is no longer connected", false},
      {"not allowed yet", {{"serial", "2G0YC1ZF8B0042"}}, 409, "has not allowed USB debugging", false},
      {"offline", {{"serial", "192.168.1.40:5555"}}, 409, "not ready (offline)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bodies go out as JSON text; the "no serial" case sends an empty object.
    const Reply open = call("POST", "/projects/" + id + "/headset/usb", c.body.dump());
    EXPECT_EQ(open.status, c.status) << open.body;
    EXPECT_NE(open.body.value("error", "").find(c.says), std::string::npos) << open.body;
  }
  // Nothing but listing ever ran for the refusals.
  const std::string made = calls();
  EXPECT_EQ(made.find("reverse"), std::string::npos) << made;
  EXPECT_EQ(made.find("shell"), std::string::npos) << made;

  // adb's own words when the device refuses the forwarding.
  write_file(adb_dir_ / "fail", "adb: error: cannot bind listener: Address already in use\n");
  const Reply refused = call("POST", "/projects/" + id + "/headset/usb", R"({"serial":"1WMHH815K10123"})");
  EXPECT_EQ(refused.status, 500) << refused.body;
  EXPECT_NE(refused.body.value("error", "").find("cannot bind listener"), std::string::npos) << refused.body;
  EXPECT_EQ(call("GET", "/projects/" + id + "/headset").body, json::object());
}

TEST_F(HeadsetUsb, UnknownProjectsAreNotFound) {
  // Every headset route on an unknown project gives 404; the usb POST carries a well-formed serial
  // so the 404 cannot come from a missing serial, which alone gives 400.
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/projects/nope/headset"},
                                                        {"POST", "/projects/nope/headset/lan"},
                                                        {"DELETE", "/projects/nope/headset/lan"},
                                                        {"POST", "/projects/nope/headset/usb"},
                                                        {"DELETE", "/projects/nope/headset/usb"}}) {
    SCOPED_TRACE(method + " " + path);
    EXPECT_EQ(
        call(method, path, method == "POST" && path.ends_with("usb") ? R"({"serial":"X1"})" : "").status,
        404);
  }
}

// Letters, digits, dots, colons, hyphens and underscores pass; empty text, a leading dash,
// whitespace, shell or path characters and 129 characters fail.
TEST(AdbSerials, OnlyWhatSerialsAreMadeOf) {
  struct Case {
    std::string serial;
    bool valid;
  };
  const Case cases[] = {
      {"1WMHH815K10123", true},
      {"192.168.1.40:5555", true},
      {"emulator-5554", true},
      {"adb-1WMH._adb-tls-connect._tcp", true},
      {"", false},
      {"-s", false},
      {"a b", false},
      {"x;y", false},
      {"x/y", false},
      {"x\ny", false},
      {std::string(129, 'a'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_adb_serial(c.serial), c.valid) << c.serial;
}

}  // namespace
}  // namespace tessary::agent::testing
