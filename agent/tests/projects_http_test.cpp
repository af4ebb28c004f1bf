// Projects, their package installation and the projects folder, through the real service.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "agent_process.hpp"
#include "service_fixture.hpp"
#include "temp_dir.hpp"

namespace tessary::agent::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

using Reply = ReplyOf<json>;

// Reads the whole file; a missing or unreadable file gives an empty string, which the installer
// tests poll on.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What git says about `folder`, run with the test's own home so that no real setting comes in.
std::string git(const fs::path& home, const fs::path& folder, const std::string& args) {
  // HOME and XDG_CONFIG_HOME point at the test's own home, so no global or user git configuration
  // changes what log and ls-files print.
  const std::string command = "HOME='" + home.string() + "' XDG_CONFIG_HOME='" + home.string() +
                              "' git -C '" + folder.string() + "' " + args;
  std::string output;
  // Captures stdout only; if popen fails the result is an empty string, so the comparisons fail
  // instead of the test crashing.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    ::pclose(pipe);
  }
  return output;
}

// Polls `condition` until it holds; false when `patience` passes first.
// Fixture templates: one that installs (no dependencies, so npm needs no registry), one whose install fails
// and tells about its surroundings, one that waits for a go-ahead file in its project (an installer sees
// nothing beside it).
void make_templates(const fs::path& dir) {
  // No dependencies, so npm install completes without a registry and writes package-lock.json. The
  // node_modules/left file is there to show the template's own packages are not copied, and
  // .gitignore keeps node_modules out of the first commit.
  write_file(dir / "plain-developer" / "package.json",
             R"({"name":"plain","version":"1.0.0","private":true})");
  write_file(dir / "plain-developer" / "src" / "App.jsx", "export default function App() { return null; }\n");
  write_file(dir / "plain-developer" / ".gitignore", "node_modules\n");
  write_file(dir / "plain-developer" / "node_modules" / "left" / "index.js", "left over from working on it");
  // The preinstall script prints a marker, the token variable or "none", and the descriptors open
  // in its shell, then exits with 3; AFailedInstallReportsTheInstallersOutput checks each of these
  // in installError.
  write_file(
      dir / "broken-developer" / "package.json",
      R"({"name":"broken","version":"1.0.0","private":true,"scripts":{"preinstall":)"
      R"("echo marker-from-the-installer; echo token=${TESSARY_SIDECAR_TOKEN:-none}; ls -l /proc/$$/fd; exit 3"}})");
  // The preinstall writes "started" into installer.pid inside the project folder and then loops
  // until a file named "go" appears there, so the install stays running until a test lets it go
  // on.
  write_file(dir / "waiting-developer" / "package.json",
             R"({"name":"waiting","version":"1.0.0","private":true,"scripts":{"preinstall":)"
             R"("echo started > installer.pid; while [ ! -f go ]; do sleep 0.05; done"}})");
  // No package.json at all, so this project's install reaches "done" without running npm.
  write_file(dir / "bare-developer" / "index.html", "<p>no packages</p>");
}

// Each test gets its own service, started after the fixture templates are written and
// TESSARY_TEMPLATES_DIR is put into env_; setting env_ after start() would have no effect until
// the next start().
class ProjectsHttp : public ServiceFixture {
 protected:
  void SetUp() override {
    make_templates(templates_);
    env_["TESSARY_TEMPLATES_DIR"] = templates_.string();
    ASSERT_NO_FATAL_FAILURE(start());
  }

  Reply call(const std::string& method, const std::string& path, const std::string& body = "") {
    // Sends the request through the fixture and parses the answer as JSON, keeping the HTTP status
    // beside the body.
    return reply_of<json>(send(method, path, body));
  }

  Reply create(const std::string& name, const std::string& template_id) {
    return call("POST", "/projects", json{{"name", name}, {"template", template_id}}.dump());
  }

  // Waits until the project's install state is `state`; returns the last record read.
  json wait_install(const std::string& id, const std::string& state,
                    std::chrono::seconds patience = kPatience) {
    // wait_until's result is ignored, so on a timeout the last record read is still returned;
    // callers assert its install state themselves so the failure shows that record.
    json record;
    wait_until(
        [&] {
          record = call("GET", "/projects/" + id).body;
          return record.is_object() && record.value("install", "") == state;
        },
        patience);
    return record;
  }

  // The default projects folder under the test home; GET /places reports the same path as
  // "default".
  fs::path projects_root() const { return home_ / "Tessary Projects"; }

  fs::path home_ = dir_.path() / "home";
};

// The name is trimmed ("  My XR scene " becomes "My XR scene"), and the install runs in the
// background, so the reply may already show pending, running or done.
TEST_F(ProjectsHttp, AProjectIsCreatedListedReadAndRemoved) {
  EXPECT_EQ(call("GET", "/projects").body, json::array());

  const Reply created = create("  My XR scene ", "plain-developer");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = created.body.at("id");
  EXPECT_TRUE(std::regex_match(id, std::regex("[a-z0-9]{8}"))) << id;
  EXPECT_EQ(created.body.at("name"), "My XR scene");
  EXPECT_EQ(created.body.at("template"), "plain-developer");
  EXPECT_TRUE(created.body.at("install") == "pending" || created.body.at("install") == "running" ||
              created.body.at("install") == "done")
      << created.body;
  EXPECT_TRUE(created.body.at("createdAt").is_number_integer());
  EXPECT_FALSE(created.body.contains("installError"));

  const json done = wait_install(id, "done");
  ASSERT_EQ(done.value("install", ""), "done") << done;

  // A normal folder named after the project, with the template's files, a first version and its packages.
  const fs::path folder = projects_root() / "My XR scene";
  EXPECT_EQ(done.at("path"), folder.string());
  EXPECT_EQ(read_text(folder / "src" / "App.jsx"), "export default function App() { return null; }\n");
  // A single commit is made from the template's files. ls-files lacks package-lock.json although
  // it exists on disk, so the commit comes before npm runs.
  EXPECT_EQ(git(home_, folder, "log --format=%s"),
            "Start \"My XR scene\" from the plain-developer template\n");
  EXPECT_EQ(git(home_, folder, "ls-files"), ".gitignore\npackage.json\nsrc/App.jsx\n");
  EXPECT_TRUE(fs::exists(folder / "package-lock.json"));       // npm ran
  EXPECT_FALSE(fs::exists(folder / "node_modules" / "left"));  // the template's own packages stayed behind
  const json record = json::parse(read_text(folder / ".tessary" / "project.json"));
  EXPECT_EQ(record.at("id"), id);
  EXPECT_EQ(record.at("install"), "done");

  // A second project with the same name gets a different id and a folder with " 2" appended; a
  // whitespace-only name becomes "Untitled".
  const Reply second = create("My XR scene", "plain-developer");
  ASSERT_EQ(second.status, 201);
  EXPECT_NE(second.body.at("id"), id);
  EXPECT_EQ(second.body.at("path"), (projects_root() / "My XR scene 2").string());
  const Reply untitled = create(" \t", "bare-developer");
  ASSERT_EQ(untitled.status, 201);
  EXPECT_EQ(untitled.body.at("name"), "Untitled");
  // Without a package.json there is nothing to install.
  EXPECT_EQ(wait_install(untitled.body.at("id"), "done").value("install", ""), "done");

  const json list = call("GET", "/projects").body;
  ASSERT_EQ(list.size(), 3u) << list;
  // The list is newest first, so the first of the three projects is at index 2.
  EXPECT_EQ(list[2].at("id"), id);  // newest first
  EXPECT_EQ(list[2].at("name"), "My XR scene");

  // Deleting removes the folder on disk as well as the record; afterwards both GET and a second
  // DELETE of the same id answer 404.
  const Reply removed = call("DELETE", "/projects/" + id);
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body, json({{"ok", true}}));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(call("GET", "/projects").body.size(), 2u);
  const Reply gone = call("GET", "/projects/" + id);
  EXPECT_EQ(gone.status, 404);
  EXPECT_TRUE(gone.body.at("error").is_string());
  EXPECT_EQ(call("DELETE", "/projects/" + id).status, 404);
}

TEST_F(ProjectsHttp, AFailedInstallReportsTheInstallersOutput) {
  const Reply created = create("Broken", "broken-developer");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = created.body.at("id");
  // installError holds the installer's own output, followed by a final line giving the exit code.
  const json failed = wait_install(id, "failed");
  ASSERT_EQ(failed.value("install", ""), "failed") << failed;
  const std::string output = failed.at("installError");
  EXPECT_NE(output.find("marker-from-the-installer"), std::string::npos) << output;
  // The last line says how it ended (the home screen shows only that line).
  EXPECT_TRUE(output.ends_with("\nnpm install failed with exit code 3.")) << output;
  // Neither the token nor the service's sockets reach the installer.
  EXPECT_NE(output.find("token=none"), std::string::npos) << output;
  EXPECT_EQ(output.find("socket:"), std::string::npos) << output;

  // Repaired by hand, installed again.
  write_file(fs::path(failed.at("path").get<std::string>()) / "package.json",
             R"({"name":"broken","version":"1.0.0"})");
  // After package.json is repaired by hand, POST .../install starts a new install for the same
  // project; the reply already shows it is no longer "failed", and when it is done installError is
  // removed.
  const Reply again = call("POST", "/projects/" + id + "/install");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_NE(again.body.at("install"), "failed");
  const json done = wait_install(id, "done");
  EXPECT_EQ(done.value("install", ""), "done") << done;
  EXPECT_FALSE(done.contains("installError"));
}

TEST_F(ProjectsHttp, CreationRefusesWhatIsNotAProjectRequest) {
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // An empty expected error means only that some error is present; it is used for the body with a
  // missing closing brace, whose parser wording is not pinned. "../plain-developer" is answered as
  // an unknown template, and a name of 101 characters is one over the limit.
  for (const Case& c : std::vector<Case>{
           {R"({"name":"x","template":"no-such-developer"})", 400,
            "There is no template \"no-such-developer\"."},
           {R"({"name":"x","template":"../plain-developer"})", 400,
            "There is no template \"../plain-developer\"."},
           {R"({"name":"x","template":"splat-world-developer"})", 501,
            "The template \"Splat World\" is not available in this version of Tessary yet. Choose another "
            "template."},
           {R"({"name":"x"})", 400, "Choose a template for the new project."},
           {R"({"name":7,"template":"plain-developer"})", 400, "\"name\" must be text, not a number."},
           {R"({"name":"x","template":"plain-developer")", 400, ""},
           {R"(["x"])", 400, "The request could not be read: its body must be a JSON object."},
           {"{\"name\":\"" + std::string(101, 'n') + "\",\"template\":\"plain-developer\"}", 400,
            "The project name is too long: at most 100 characters, please."},
       }) {
    const Reply reply = call("POST", "/projects", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    ASSERT_TRUE(reply.body.is_object() && reply.body.contains("error")) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(reply.body["error"], c.error);
    }
  }
  // No refused request leaves a project record, and the projects folder is either absent or empty.
  EXPECT_EQ(call("GET", "/projects").body, json::array());
  // Nothing half-made is left in the projects folder.
  std::error_code ignored;
  EXPECT_TRUE(!fs::exists(projects_root()) || fs::is_empty(projects_root(), ignored));
}

TEST_F(ProjectsHttp, OperationsOfLaterVersionsAnswerWithAnError) {
  // A route kept for later versions answers 501 with an explanation rather than 404.
  const Reply cloud = call("POST", "/projects/x/cloud", R"({"provider":"aws"})");
  EXPECT_EQ(cloud.status, 501);
  EXPECT_EQ(cloud.body.at("error"), "Cloud projects are not available in this version of Tessary yet.");
  // The event stream takes its token from the query, as the browser opens it without headers.
  const auto stream = bare_client().Get("/runs/r1/events?since=-1&token=" + kToken);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->status, 404);
  EXPECT_TRUE(json::parse(stream->body).contains("error"));
  EXPECT_EQ(bare_client().Get("/runs/r1/events?since=-1&token=wrong")->status, 401);
}

// Runs two rounds: SIGKILL first, then SIGTERM. Each round waits for the installer to write
// installer.pid, checks that a process works in the folder and a project shows "running", stops
// the service and requires that no process is left working in the folder. installer.pid is removed
// before the restart, so the next round waits for the installer that the restarted service
// resumes.
TEST_F(ProjectsHttp, AnInstallerDiesWithTheService) {
  const Reply created = create("Waiting", "waiting-developer");
  ASSERT_EQ(created.status, 201);
  const fs::path folder = created.body.at("path").get<std::string>();
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal == SIGKILL ? "killed" : "stopped");
    // The first time the new project's installer, then the one the restarted service resumed.
    ASSERT_TRUE(wait_until([&] { return !read_text(folder / "installer.pid").empty(); }));
    // The installer's own id is one of its sandbox: it is found by the folder it works in.
    ASSERT_FALSE(processes_working_in(folder).empty());
    bool one_running = false;
    for (const json& project : call("GET", "/projects").body)
      one_running = one_running || project.at("install") == "running";
    EXPECT_TRUE(one_running);
    agent_->send_signal(signal);
    ASSERT_TRUE(agent_->wait_exit());
    EXPECT_TRUE(wait_none_working_in(folder)) << "the installer outlived the service";
    fs::remove(folder / "installer.pid");
    start();
  }
}

// The service is killed while the installer waits; writing "go" before the restart lets the
// resumed installer finish at once, so the project reaches "done" only if the restarted service
// resumes the install.
TEST_F(ProjectsHttp, AnInterruptedInstallGoesOnAtTheNextStart) {
  const Reply created = create("Waiting", "waiting-developer");
  ASSERT_EQ(created.status, 201);
  const std::string id = created.body.at("id");
  const fs::path folder = created.body.at("path").get<std::string>();
  ASSERT_TRUE(wait_until([&] { return fs::exists(folder / "installer.pid"); }));
  agent_->send_signal(SIGKILL);
  ASSERT_TRUE(agent_->wait_exit());
  write_file(folder / "go", "go");
  start();
  const json done = wait_install(id, "done");
  EXPECT_EQ(done.value("install", ""), "done") << done;
}

TEST_F(ProjectsHttp, ProjectsMoveWithTheProjectsFolder) {
  const Reply places = call("GET", "/places");
  // With no projects folder chosen, the current root equals the default and fromEnv is false.
  EXPECT_EQ(places.body, json({{"projectsRoot", projects_root().string()},
                               {"default", projects_root().string()},
                               {"fromEnv", false}}));
  const Reply created = create("Scene", "bare-developer");
  ASSERT_EQ(created.status, 201);
  const std::string id = created.body.at("id");
  ASSERT_EQ(wait_install(id, "done").value("install", ""), "done");

  // A folder that holds something else is refused, and nothing moves.
  write_file(dir_.path() / "busy" / "notes.txt", "mine");
  const Reply refused =
      call("PUT", "/places", json{{"projectsRoot", (dir_.path() / "busy").string()}, {"move", true}}.dump());
  EXPECT_EQ(refused.status, 409);
  EXPECT_TRUE(fs::exists(projects_root() / "Scene"));

  // A target that does not exist yet is accepted; with move true the project folder is moved there
  // and the project's path follows it.
  const fs::path elsewhere = dir_.path() / "elsewhere" / "XR";
  const Reply moved =
      call("PUT", "/places", json{{"projectsRoot", elsewhere.string()}, {"move", true}}.dump());
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(moved.body.at("projectsRoot"), elsewhere.string());
  EXPECT_FALSE(fs::exists(projects_root() / "Scene"));
  const Reply got = call("GET", "/projects/" + id);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body.at("path"), (elsewhere / "Scene").string());
  EXPECT_EQ(call("GET", "/places").body.at("projectsRoot"), elsewhere.string());

  // Kept across starts.
  agent_->send_signal(SIGTERM);
  ASSERT_TRUE(agent_->wait_exit());
  start();
  EXPECT_EQ(call("GET", "/places").body.at("projectsRoot"), elsewhere.string());
  EXPECT_EQ(call("GET", "/projects").body.size(), 1u);

  // Back to the default without moving: the projects stay where they are and are no longer listed.
  const Reply back = call("PUT", "/places", R"({"projectsRoot":null,"move":false})");
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(back.body.at("projectsRoot"), projects_root().string());
  EXPECT_EQ(call("GET", "/projects").body, json::array());
  EXPECT_TRUE(fs::exists(elsewhere / "Scene"));

  // A relative path, a missing projectsRoot and a non-string projectsRoot are each answered with
  // 400.
  for (const std::string& bad : {std::string(R"({"projectsRoot":"relative/dir"})"),
                                 std::string(R"({"move":true})"), std::string(R"({"projectsRoot":5})")}) {
    EXPECT_EQ(call("PUT", "/places", bad).status, 400) << bad;
  }
}

TEST_F(ProjectsHttp, AProjectsFolderFromTheEnvironmentCannotBeChanged) {
  const fs::path root = dir_.path() / "ci-projects";
  // TESSARY_PROJECTS_ROOT only takes effect after the restart below, which is why the service is
  // stopped and started again.
  env_["TESSARY_PROJECTS_ROOT"] = root.string();
  agent_->send_signal(SIGTERM);
  ASSERT_TRUE(agent_->wait_exit());
  start();
  EXPECT_EQ(
      call("GET", "/places").body,
      json({{"projectsRoot", root.string()}, {"default", projects_root().string()}, {"fromEnv", true}}));
  const Reply created = create("Scene", "bare-developer");
  ASSERT_EQ(created.status, 201);
  EXPECT_EQ(created.body.at("path"), (root / "Scene").string());
  // While the environment sets the folder, any change is refused with 409, and the error names the
  // variable.
  const Reply refused = call("PUT", "/places", R"({"projectsRoot":null,"move":true})");
  EXPECT_EQ(refused.status, 409);
  EXPECT_TRUE(refused.body.at("error").get<std::string>().find("TESSARY_PROJECTS_ROOT") != std::string::npos);
}

TEST_F(ProjectsHttp, TelemetryUsageAndErrorReports) {
  // The setting is written to .tessary/telemetry.json under the home; a non-boolean "on" or an
  // empty body is answered with 400.
  EXPECT_EQ(call("PUT", "/telemetry", R"({"on":false})").body, json({{"on", false}}));
  EXPECT_EQ(json::parse(read_text(home_ / ".tessary" / "telemetry.json")), json({{"on", false}}));
  EXPECT_EQ(call("PUT", "/telemetry", R"({"on":"yes"})").status, 400);
  EXPECT_EQ(call("PUT", "/telemetry", "").status, 400);

  // With no runs yet, every total is zero and cacheHitRate is null; an unknown projectId answers
  // 404, while a new project's usage equals this empty total.
  const json usage = call("GET", "/usage").body;
  EXPECT_EQ(usage, json::parse(R"({"total":{"costUsd":0,"input":0,"output":0,"cacheRead":0,"cacheWrite":0},
                                   "cacheHitRate":null,"byModel":{},"runs":[],"crypto":[]})"));
  EXPECT_EQ(call("GET", "/usage?projectId=nosuch").status, 404);
  const Reply created = create("Scene", "bare-developer");
  EXPECT_EQ(call("GET", "/usage?projectId=" + created.body.at("id").get<std::string>()).body, usage);

  EXPECT_EQ(call("POST", "/errors/take").body, json({{"reports", json::array()}}));
}

// The real template with the real registry: what a user gets on their first project.
TEST_F(ProjectsHttp, TheReactXrTemplateInstallsItsPackages) {
  // Skipped unless the shipped template exists in the source tree; otherwise the service is
  // restarted pointed at the real templates and a shared npm cache, and npm uses the real
  // registry.
  const fs::path shipped = fs::path(TESSARY_TEMPLATES_SOURCE) / "react-xr-developer";
  if (!fs::exists(shipped / "package.json")) {
    GTEST_SKIP()
        << "templates/react-xr-developer is not in this checkout yet; the real install is not tested";
  }
  agent_->send_signal(SIGTERM);
  ASSERT_TRUE(agent_->wait_exit());
  env_["TESSARY_TEMPLATES_DIR"] = TESSARY_TEMPLATES_SOURCE;
  env_["npm_config_cache"] = TESSARY_NPM_CACHE;  // shared by the runs of this test, so the second is quick
  start();
  const Reply created = create("First scene", "react-xr-developer");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = created.body.at("id");
  json record;
  // Waits for either outcome for up to 900 seconds, so a failed install ends the wait at once and
  // its installError is shown by the assertion after it.
  ASSERT_TRUE(wait_until(
      [&] {
        record = call("GET", "/projects/" + id).body;
        const std::string state = record.value("install", "");
        return state == "done" || state == "failed";
      },
      std::chrono::seconds(900)));
  ASSERT_EQ(record.value("install", ""), "done") << record.value("installError", "");
  EXPECT_TRUE(fs::is_directory(fs::path(record.at("path").get<std::string>()) / "node_modules"));
}

}  // namespace
}  // namespace tessary::agent::testing
