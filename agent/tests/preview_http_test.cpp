// The preview, its tools and the components, through the real service. A real development server is
// started in preview_servers_test.cpp; here the routes' refusals and the files they change.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "service_fixture.hpp"
#include "temp_dir.hpp"

namespace tessary::agent::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Reply = ReplyOf<json>;

// Reads the whole file into a string. A file that cannot be opened gives an empty string rather
// than an error.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes a shell script with a shebang line and makes it executable with mode 0755, so the service
// can run it under the name it is given. The result of chmod is not checked.
void write_program(const fs::path& file, const std::string& script) {
  write_file(file, "#!/bin/sh\n" + script + "\n");
  ::chmod(file.c_str(), 0755);
}

// A config that loads the preview plugin from tessary/vite-plugin.js, which the preview-tools
// routes read as "this project uses the preview tools".
constexpr const char* kPluginConfig =
    "import tessaryPreview from './tessary/vite-plugin.js'\n"
    "export default { plugins: [tessaryPreview()] }\n";

class PreviewHttp : public ServiceFixture {
 protected:
  // Builds three templates. tools-developer has the plugin config plus the bridge and plugin
  // files, plain-developer has the same config but no tessary folder, and waiting-developer has
  // only a package.json whose preinstall script blocks. Scripts named node and chromium then print
  // version lines, and PATH is narrowed so that the node in bin_ is found first.
  void SetUp() override {
    const fs::path tools = templates_ / "tools-developer";
    write_file(tools / "index.html", "<p>scene</p>");
    write_file(tools / "vite.config.js", kPluginConfig);
    write_file(tools / "tessary" / "preview-bridge.js", "// the bridge, as the template has it now\n");
    write_file(tools / "tessary" / "vite-plugin.js", "// the plugin, as the template has it now\n");
    write_file(templates_ / "plain-developer" / "index.html", "<p>no tools</p>");
    write_file(templates_ / "plain-developer" / "vite.config.js", kPluginConfig);
    // The preinstall loop polls every 0.05 seconds until a file named go exists in the project
    // folder. APreviewNeedsThePackagesInstalled writes that file to let the install finish.
    write_file(templates_ / "waiting-developer" / "package.json",
               R"({"name":"waiting","version":"1.0.0","private":true,"scripts":{"preinstall":)"
               R"("while [ ! -f go ]; do sleep 0.05; done"}})");

    // A computer with a Node.js and a browser of known versions.
    write_program(bin_ / "node", "echo v22.1.0");
    // The service reads the browser version out of this line; the expected record shows only the
    // version number, and source "system" for the browser named by TESSARY_SCENE_BROWSER.
    write_program(browser_, "echo 'Chromium 120.0.6099.224 built on Debian 12.4, running on Debian 12.5'");
    write_program(own_browser_, "echo 'Brave Browser 1.61.109 Chromium: 120.0.6099.217'");
    env_["TESSARY_TEMPLATES_DIR"] = templates_.string();
    env_["PATH"] = bin_.string() + ":/usr/bin:/bin";
    env_["TESSARY_SCENE_BROWSER"] = browser_.string();
    ASSERT_NO_FATAL_FAILURE(start());
  }

  // Sends the request and parses the reply body as JSON together with its status.
  Reply call(const std::string& method, const std::string& path, const std::string& body = "") {
    return reply_of<json>(send(method, path, body));
  }

  fs::path bin_ = dir_.path() / "bin";
  fs::path browser_ = dir_.path() / "browsers" / "chromium";
  fs::path own_browser_ = dir_.path() / "mine" / "brave";
};

// By default the runtime setting is "builtin", but with no built-in runtime (null) the system
// runtime is the active one. The browser named in the environment is reported with its path,
// source and version.
TEST_F(PreviewHttp, ComponentsTellWhatRunsAndChecksProjects) {
  const Reply record = call("GET", "/components");
  ASSERT_EQ(record.status, 200) << record.body;
  EXPECT_EQ(record.body, json::parse(R"({
    "runtime": {"active": "system", "builtin": null, "system": "22.1.0"},
    "browser": {"path": ")" + browser_.string() +
                                     R"(", "source": "system", "version": "120.0.6099.224"},
    "settings": {"runtime": "builtin", "browser": "auto", "browserPath": ""}})"));

  // The user's own browser is used while it is a program; otherwise the found one, which the client reads
  // as "not found there".
  const Reply own =
      call("PUT", "/components", json{{"browser", "own"}, {"browserPath", own_browser_.string()}}.dump());
  // A PUT replies with the whole components record, the same record that the following GET
  // returns.
  ASSERT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(own.body["browser"],
            json({{"path", own_browser_.string()}, {"source", "own"}, {"version", "1.61.109"}}));
  EXPECT_EQ(own.body["settings"],
            json({{"runtime", "builtin"}, {"browser", "own"}, {"browserPath", own_browser_.string()}}));
  EXPECT_EQ(call("GET", "/components").body, own.body);

  // The settings may also arrive wrapped in a "settings" object. An own path that does not exist
  // leaves the own choice stored but falls back to the system browser in the record.
  const Reply gone = call("PUT", "/components", R"({"settings": {"browserPath": "/nowhere/chrome"}})");
  ASSERT_EQ(gone.status, 200) << gone.body;
  EXPECT_EQ(gone.body["browser"]["source"], "system");
  EXPECT_EQ(gone.body["browser"]["path"], browser_.string());
  EXPECT_EQ(gone.body["settings"]["browserPath"], "/nowhere/chrome");

  // Choosing the built-in runtime, which this platform does not carry, keeps the system's active.
  const Reply system = call("PUT", "/components", R"({"runtime": "system"})");
  EXPECT_EQ(system.body["settings"]["runtime"], "system");
  // Whatever the runtime setting says, runtime.active stays "system" because builtin is null.
  const Reply builtin = call("PUT", "/components", R"({"runtime": "builtin"})");
  EXPECT_EQ(builtin.body["runtime"],
            json::parse(R"({"active": "system", "builtin": null, "system": "22.1.0"})"));

  // The choices outlive the service.
  agent_.reset();
  // The service is stopped and started again with the same HOME, so the settings come back from
  // components.json and not from memory.
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(call("GET", "/components").body["settings"],
            json({{"runtime", "builtin"}, {"browser", "own"}, {"browserPath", "/nowhere/chrome"}}));
}

// With PATH pointing at an empty folder and the browser variable naming a missing file, the
// runtime is "none" and the browser record is nothing but a null path.
TEST_F(PreviewHttp, ComponentsWithoutNodeOrBrowser) {
  agent_.reset();
  env_["PATH"] = (dir_.path() / "empty").string();
  env_["TESSARY_SCENE_BROWSER"] = (dir_.path() / "no-such-browser").string();
  ASSERT_NO_FATAL_FAILURE(start());
  const Reply record = call("GET", "/components");
  EXPECT_EQ(record.body["runtime"], json::parse(R"({"active": "none", "builtin": null, "system": null})"));
  EXPECT_EQ(record.body["browser"], json::parse(R"({"path": null})"));

  // No download, ever: the user is told how to get a browser, and the record never reports one.
  const Reply install = call("POST", "/components/browser/install");
  // There is no browser to report, so the install route refuses with 409 and tells the user how to
  // get one.
  EXPECT_EQ(install.status, 409);
  EXPECT_NE(install.body["error"].get<std::string>().find("sudo apt install chromium"), std::string::npos);
  EXPECT_FALSE(call("GET", "/components").body["browser"].contains("download"));
}

// Each malformed body must be refused with 400 and an error containing the expected phrase, and
// components.json must stay byte for byte as the first PUT left it.
TEST_F(PreviewHttp, ComponentSettingsRefuseWhatTheyCannotHold) {
  ASSERT_EQ(call("PUT", "/components", R"({"browser": "own", "browserPath": "/opt/chrome"})").status, 200);
  const fs::path stored = dir_.path() / "home" / ".tessary" / "components.json";
  const std::string before = read_text(stored);
  ASSERT_FALSE(before.empty());
  // says is a substring of the expected error. An empty says matches any error, because find("")
  // returns 0.
  struct Case {
    const char* body;
    const char* says;
  };
  // Covers unknown values, wrong types, a relative path, a control character inside a path,
  // unknown keys, a "settings" member mixed with top-level keys, an array body and text that is
  // not JSON.
  for (const Case& c : std::vector<Case>{
           {R"({"runtime": "bundled"})", "\"builtin\" or \"system\""},
           {R"({"runtime": 1})", "\"builtin\" or \"system\""},
           {R"({"browser": "download"})", "\"auto\" or \"own\""},
           {R"({"browser": null})", "\"auto\" or \"own\""},
           {R"({"browserPath": 7})", "must be text"},
           {R"({"browserPath": "chromium"})", "full path"},
           {R"({"browserPath": "/usr/bin/chro\nmium"})", "control characters"},
           {R"({"runtime": "system", "colour": "blue"})", "no components setting \"colour\""},
           {R"({"settings": "auto"})", "one object"},
           {R"({"settings": {"runtime": "system"}, "runtime": "builtin"})", "one object"},
           {R"([{"runtime": "system"}])", ""},
           {R"(not json)", ""},
       }) {
    const Reply refused = call("PUT", "/components", c.body);
    EXPECT_EQ(refused.status, 400) << c.body;
    ASSERT_TRUE(refused.body.contains("error")) << c.body;
    EXPECT_NE(refused.body["error"].get<std::string>().find(c.says), std::string::npos)
        << c.body << " → " << refused.body["error"];
    EXPECT_EQ(read_text(stored), before) << c.body;
  }
  // After every refusal, the settings are still exactly what the first PUT stored.
  EXPECT_EQ(call("GET", "/components").body["settings"],
            json({{"runtime", "builtin"}, {"browser", "own"}, {"browserPath", "/opt/chrome"}}));
}

// The project's bridge is made stale, its plugin is deleted and an unrelated user file is added.
// The update copies both tool files from the template and reports them in "updated".
TEST_F(PreviewHttp, PreviewToolsComeFromTheTemplateAsAVersion) {
  const json project = create_project("Scene", "tools-developer");
  const std::string id = project["id"];
  const fs::path folder = project["path"].get<std::string>();
  write_file(folder / "tessary" / "preview-bridge.js", "// an old bridge\n");
  fs::remove(folder / "tessary" / "vite-plugin.js");
  write_file(folder / "src" / "mine.js", "// the user's own change\n");

  const Reply updated = call("POST", "/projects/" + id + "/preview-tools");
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.body,
            json::parse(R"({"updated": ["tessary/preview-bridge.js", "tessary/vite-plugin.js"]})"));
  for (const char* file : {"tessary/preview-bridge.js", "tessary/vite-plugin.js"}) {
    EXPECT_EQ(read_text(folder / file), read_text(templates_ / "tools-developer" / file)) << file;
  }
  // The history lists newest first: the update itself, and below it a version that saved the
  // user's pending change before the tools were replaced.
  const json versions = call("GET", "/projects/" + id + "/history").body;
  // At least three versions are expected: the one from creating the project, the pre-update save
  // and the update.
  ASSERT_GE(versions.size(), 3u) << versions;
  EXPECT_EQ(versions[0]["message"], "Update the preview tools from the template");
  EXPECT_EQ(versions[1]["message"], "Changes before updating the preview tools");

  // Up to date already: nothing changes, no version is added.
  EXPECT_EQ(call("POST", "/projects/" + id + "/preview-tools").body, json::parse(R"({"updated": []})"));
  // A second update finds nothing to change, so it returns an empty list and adds no version.
  EXPECT_EQ(call("GET", "/projects/" + id + "/history").body.size(), versions.size());
}

// A vite.config.js that does not load the plugin gets 409, and neither the config nor the stale
// bridge is touched. Without any config, the error names the missing vite.config.js instead.
TEST_F(PreviewHttp, PreviewToolsLeaveAConfigWithoutThePluginAlone) {
  const json project = create_project("Scene", "tools-developer");
  const std::string id = project["id"];
  const fs::path folder = project["path"].get<std::string>();
  const std::string config = "export default { plugins: [] }\n";
  write_file(folder / "vite.config.js", config);
  write_file(folder / "tessary" / "preview-bridge.js", "// an old bridge\n");

  const Reply refused = call("POST", "/projects/" + id + "/preview-tools");
  EXPECT_EQ(refused.status, 409);
  EXPECT_NE(refused.body["error"].get<std::string>().find("does not use the preview tools"),
            std::string::npos)
      << refused.body;
  EXPECT_EQ(read_text(folder / "vite.config.js"), config);
  EXPECT_EQ(read_text(folder / "tessary" / "preview-bridge.js"), "// an old bridge\n");

  fs::remove(folder / "vite.config.js");
  EXPECT_NE(call("POST", "/projects/" + id + "/preview-tools")
                .body["error"]
                .get<std::string>()
                .find("no vite.config.js"),
            std::string::npos);
}

// plain-developer has no tessary folder, so the route refuses with 409 and creates nothing in the
// project. An unknown project id gives 404.
TEST_F(PreviewHttp, PreviewToolsNeedATemplateThatHasThem) {
  const json plain = create_project("Plain", "plain-developer");
  const Reply refused = call("POST", "/projects/" + plain["id"].get<std::string>() + "/preview-tools");
  EXPECT_EQ(refused.status, 409);
  EXPECT_NE(refused.body["error"].get<std::string>().find("has no preview tools"), std::string::npos)
      << refused.body;
  EXPECT_FALSE(fs::exists(fs::path(plain["path"].get<std::string>()) / "tessary"));
  EXPECT_EQ(call("POST", "/projects/nosuch/preview-tools").status, 404);
}

TEST_F(PreviewHttp, APreviewNeedsThePackagesInstalled) {
  // Installed, but with no Vite among its packages.
  const json plain = create_project("Plain", "plain-developer");
  const std::string plain_id = plain["id"];
  // The plain project is waited on until its install reports "done", so the 409 that follows comes
  // from Vite being missing and not from an install still running.
  ASSERT_TRUE(wait_until([&] { return call("GET", "/projects/" + plain_id).body["install"] == "done"; }));
  const Reply without = call("POST", "/projects/" + plain_id + "/preview");
  EXPECT_EQ(without.status, 409);
  EXPECT_NE(without.body["error"].get<std::string>().find("(Vite) is not installed"), std::string::npos)
      << without.body;

  // Still installing: the installer waits for a file that the test writes at the end.
  const json waiting = create_project("Waiting", "waiting-developer");
  // The preview is requested while the preinstall loop is still blocking, so the install cannot
  // have finished.
  const std::string id = waiting["id"];
  const Reply installing = call("POST", "/projects/" + id + "/preview");
  EXPECT_EQ(installing.status, 409);
  EXPECT_NE(installing.body["error"].get<std::string>().find("still being installed"), std::string::npos)
      << installing.body;
  // Writing go ends the preinstall loop, so the installer does not stay blocked after the test.
  write_file(fs::path(waiting["path"].get<std::string>()) / "go", "");

  EXPECT_EQ(call("POST", "/projects/nosuch/preview").status, 404);
  EXPECT_EQ(call("DELETE", "/projects/nosuch/preview").status, 404);
  // Stopping a preview that was never started is not an error; the reply is stopped false.
  EXPECT_EQ(call("DELETE", "/projects/" + id + "/preview").body, json({{"stopped", false}}));
}

}  // namespace
}  // namespace tessary::agent::testing
