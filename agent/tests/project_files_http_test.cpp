// The file, history, asset, capture, world, skill and memory operations of a project, through the real
// service.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent_process.hpp"
#include "api_status.hpp"
#include "files/history.hpp"
#include "git_config.hpp"
#include "hostile_paths.hpp"
#include "service_fixture.hpp"
#include "temp_dir.hpp"
#include "tree_snapshot.hpp"
#include "util/atomic_file.hpp"

namespace tessary::agent::testing {
namespace {
using testing::put;

namespace fs = std::filesystem;
using nlohmann::json;

// Two small data addresses whose media types are JPEG and PNG. The captures route accepts only the
// JPEG one, and the cover route takes the PNG one.
constexpr const char* kJpegAddress = "data:image/jpeg;base64,/9j/4AAQSkZJRg==";
constexpr const char* kPngAddress = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==";

// Every byte that is not unreserved in an address is escaped, NUL and "/" included.
std::string encoded(std::string_view text) {
  // Percent-encodes every byte except ASCII letters, digits, '-', '_' and '~', so '.' is escaped
  // too. For example, "a/b.js" becomes "a%2Fb%2Ejs", since '/' is 0x2F, byte >> 4 is 2 and byte &
  // 15 is 15. The cast to unsigned char keeps bytes of 0x80 and above valid for isalnum.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

// A JSON string with the text's bytes as they are (invalid UTF-8 stays invalid).
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The real service with one project "Scene" (made from a template without packages) in its projects
// folder, and a sentinel folder beside the project.
class ProjectFilesHttp : public ServiceFixture {
 protected:
  // Git is kept from reading the user's configuration, and a template with a single App.jsx is
  // provided. The service is started with its own projects root, and the project "Scene" is
  // created in it.
  void SetUp() override {
    fs::create_directories(dir_.path() / "gitconfig");
    keep_git_away_from_home(dir_.path() / "gitconfig");
    put(templates_ / "scene-developer" / "src" / "App.jsx", "export default function App() {}\n");
    projects_root_ = dir_.path() / "projects";
    fs::create_directories(projects_root_);
    env_["TESSARY_TEMPLATES_DIR"] = templates_.string();
    env_["TESSARY_PROJECTS_ROOT"] = projects_root_.string();
    state_dir_ = fs::path(env_["HOME"]) / ".tessary";
    ASSERT_NO_FATAL_FAILURE(start());

    const json created = create_project("Scene", "scene-developer");
    ASSERT_TRUE(created.contains("id")) << created;
    id_ = created.at("id");
    base_ = "/projects/" + id_;
    // fs::canonical resolves links in the path, and it throws if the project folder was not
    // created.
    project_ = fs::canonical(projects_root_ / "Scene");
    // There is nothing to install; wait until the service says so, so that nothing else writes in the
    // project.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Polls every 20 ms until the project reports install "done", failing once kPatience has
    // passed.
    for (;;) {
      const auto record = get(base_);
      if (record && json::parse(record->body, nullptr, false).value("install", "") == "done") break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the project never finished installing";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The sentinel is created beside the project, outside it. The hostile-path test snapshots the
    // whole projects root, so any write that reaches the sentinel shows up there.
    sentinel_ = projects_root_ / "sentinel";
    put(sentinel_ / "secret.txt", "secret");
  }

  httplib::Result get(const std::string& path) { return client().Get(path); }

  // Throws when there is no reply at all. A status other than 200 is recorded as a failure, but
  // the body is still parsed, and a body that is not JSON throws.
  static json ok_json(const httplib::Result& reply) {
    if (!reply) throw std::runtime_error("no reply");
    EXPECT_EQ(reply->status, 200) << reply->body;
    return json::parse(reply->body);
  }
  // A refusal must be a 4xx status other than 401, so a request rejected only for lack of
  // credentials does not count, and its body must be an object with a string "error".
  static void expect_refused(const httplib::Result& reply, const std::string& what) {
    ASSERT_TRUE(reply) << what;
    EXPECT_GE(reply->status, 400) << what;
    EXPECT_LT(reply->status, 500) << what << ": " << reply->body;
    EXPECT_NE(reply->status, 401) << what;
    const json body = json::parse(reply->body, nullptr, false);
    EXPECT_TRUE(body.is_object() && body.contains("error") && body["error"].is_string())
        << what << ": " << reply->body;
  }

  fs::path projects_root_;
  fs::path state_dir_;
  fs::path project_;
  fs::path sentinel_;
  std::string id_;
  std::string base_;
};

TEST_F(ProjectFilesHttp, AFileIsWrittenListedAndReadBack) {
  const std::string text = "export const answer = 42; // ✓ ünïcode\n";
  const json written =
      ok_json(send("PUT", base_ + "/file", json{{"path", "src/deep/Answer.js"}, {"content", text}}.dump()));
  EXPECT_EQ(written["path"], "src/deep/Answer.js");
  EXPECT_EQ(read_file(project_ / "src/deep/Answer.js"), text);

  const json files = ok_json(get(base_ + "/files"));
  // The listing holds exactly the two source files, even though .tessary/project.json exists, so
  // files under .tessary are left out.
  EXPECT_EQ(files, (json{"src/App.jsx", "src/deep/Answer.js"}));

  const json read = ok_json(get(base_ + "/file?path=" + encoded("src/deep/Answer.js")));
  EXPECT_EQ(read, (json{{"path", "src/deep/Answer.js"}, {"content", text}}));

  // The same path, written here with hand-encoded slashes, is served as raw bytes with a
  // JavaScript content type and nosniff.
  const auto raw = get(base_ + "/raw?path=src%2Fdeep%2FAnswer.js");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status, 200);
  EXPECT_EQ(raw->body, text);
  EXPECT_EQ(raw->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(raw->get_header_value("X-Content-Type-Options"), "nosniff");

  // The byte string is given an explicit length of 7 because it contains NUL bytes, which would
  // otherwise end the literal early.
  std::ofstream(project_ / "src" / "image.bin", std::ios::binary) << std::string("\x89PNG\0\0\x01", 7);
  const auto binary = get(base_ + "/file?path=src%2Fimage.bin");
  expect_refused(binary, "binary read as text");
  // Reading binary content as text is refused with 422, while /raw returns the same seven bytes
  // unchanged.
  EXPECT_EQ(binary->status, 422);
  EXPECT_EQ(get(base_ + "/raw?path=src%2Fimage.bin")->body, std::string("\x89PNG\0\0\x01", 7));
  EXPECT_EQ(get(base_ + "/file?path=src%2Fmissing.js")->status, 404);
  expect_refused(get(base_ + "/file"), "no path");
  expect_refused(send("PUT", base_ + "/file", json{{"path", "a.txt"}}.dump()), "no content");
  expect_refused(send("PUT", base_ + "/file", json{{"path", "a.txt"}, {"content", 5}}.dump()),
                 "number content");
  const auto record = read_file(project_ / ".tessary" / "project.json");
  EXPECT_EQ(
      send("PUT", base_ + "/file", json{{"path", ".tessary/project.json"}, {"content", "{}"}}.dump())->status,
      403);
  EXPECT_EQ(read_file(project_ / ".tessary" / "project.json"), record);
  EXPECT_EQ(get("/projects/nope0000/files")->status, 404);
}

TEST_F(ProjectFilesHttp, VersionsAreListedAndOneIsRestored) {
  // Making the project recorded its first version.
  const json made = ok_json(get(base_ + "/history"));
  ASSERT_EQ(made.size(), 1u) << made;
  const std::optional<std::string> first = made[0]["sha"].get<std::string>();
  ok_json(send("PUT", base_ + "/file", json{{"path", "src/App.jsx"}, {"content", "changed"}}.dump()));
  ok_json(send("PUT", base_ + "/file", json{{"path", "src/Cube.jsx"}, {"content", "cube"}}.dump()));
  // The second version is recorded directly, with engine "codex", so the list can show the engine
  // on one entry and leave it off the creation entry.
  const auto second = record_version(project_, "Add a cube", "codex");
  ASSERT_TRUE(second);

  const json versions = ok_json(get(base_ + "/history"));
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0]["sha"], *second);
  EXPECT_EQ(versions[0]["message"], "Add a cube");
  EXPECT_EQ(versions[0]["files"], 2);
  EXPECT_EQ(versions[0]["engine"], "codex");
  EXPECT_TRUE(versions[0]["at"].is_string());
  EXPECT_FALSE(versions[1].contains("engine"));
  // limit caps the number of entries listed; 0 and text that is not a number are refused.
  EXPECT_EQ(ok_json(get(base_ + "/history?limit=1")).size(), 1u);
  expect_refused(get(base_ + "/history?limit=0"), "limit 0");
  expect_refused(get(base_ + "/history?limit=ten"), "limit ten");

  // The changes in the second version are relative to the first: App.jsx "changed" and Cube.jsx
  // "added".
  const json changes = ok_json(get(base_ + "/history/" + *second));
  EXPECT_EQ(changes, (json{{{"kind", "changed"}, {"path", "src/App.jsx"}},
                           {{"kind", "added"}, {"path", "src/Cube.jsx"}}}));

  // The first version is restored by its seven-character prefix. Restoring records a new version
  // on top rather than rewinding, so the history grows from 2 to 3 entries.
  const json restored = ok_json(send("POST", base_ + "/history/" + first->substr(0, 7) + "/restore"));
  EXPECT_EQ(restored["changed"], true);
  EXPECT_EQ(ok_json(get(base_ + "/file?path=src%2FApp.jsx"))["content"],
            "export default function App() {}\n");
  EXPECT_EQ(get(base_ + "/file?path=src%2FCube.jsx")->status, 404);
  const json after = ok_json(get(base_ + "/history"));
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0]["sha"], restored["sha"]);

  // Restoring the same version again finds nothing to change and replies only changed false.
  EXPECT_EQ(ok_json(send("POST", base_ + "/history/" + first->substr(0, 7) + "/restore")),
            (json{{"changed", false}}));
  EXPECT_EQ(send("POST", base_ + "/history/0000000/restore")->status, 404);
}

TEST_F(ProjectFilesHttp, AnAssetAndACaptureAreAdded) {
  const fs::path elsewhere = dir_.path() / "downloads";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "Tree.glb", std::ios::binary) << "glTF\x02";
  // The asset is copied from outside the project into public/models, chosen by its .glb name, and
  // "bytes" counts the five characters written.
  const json added =
      ok_json(send("POST", base_ + "/assets", json{{"path", (elsewhere / "Tree.glb").string()}}.dump()));
  EXPECT_EQ(added, (json{{"path", "public/models/Tree.glb"}, {"kind", "model"}, {"bytes", 5}}));
  const json assets = ok_json(get(base_ + "/assets"));
  EXPECT_EQ(assets["assets"], (json{{{"path", "public/models/Tree.glb"}, {"kind", "model"}, {"bytes", 5}}}));
  EXPECT_EQ(assets["folders"]["model"], "public/models");
  EXPECT_EQ(assets["folders"]["image"], "public/images");
  EXPECT_EQ(assets["folders"]["audio"], "public/audio");
  const auto raw = get(base_ + "/raw?path=public%2Fmodels%2FTree.glb");
  EXPECT_EQ(raw->body, "glTF\x02");
  EXPECT_EQ(raw->get_header_value("Content-Type"), "model/gltf-binary");

  const json capture = ok_json(send("POST", base_ + "/captures", json{{"jpeg", kJpegAddress}}.dump()));
  const std::string name = capture["name"];
  const json listed = ok_json(get(base_ + "/captures"));
  ASSERT_EQ(listed["captures"].size(), 1u);
  EXPECT_EQ(listed["captures"][0]["name"], name);
  EXPECT_EQ(listed["captures"][0]["at"], capture["at"]);
  EXPECT_EQ(listed["captures"][0]["bytes"], capture["bytes"]);
  const auto image = get(base_ + "/captures/" + name);
  EXPECT_EQ(image->get_header_value("Content-Type"), "image/jpeg");
  EXPECT_TRUE(image->body.starts_with("\xff\xd8\xff"));
  // A PNG address sent as "jpeg" is refused.
  expect_refused(send("POST", base_ + "/captures", json{{"jpeg", kPngAddress}}.dump()), "png as jpeg");
  ok_json(send("DELETE", base_ + "/captures/" + name));
  EXPECT_TRUE(ok_json(get(base_ + "/captures"))["captures"].empty());
  EXPECT_EQ(get(base_ + "/captures/" + name)->status, 404);

  EXPECT_EQ(get(base_ + "/cover")->status, 404);
  ok_json(send("POST", base_ + "/cover", json{{"png", kPngAddress}}.dump()));
  EXPECT_EQ(get(base_ + "/cover")->get_header_value("Content-Type"), "image/png");
  // A second cover sent right after the first is refused with 429.
  const auto too_soon = send("POST", base_ + "/cover", json{{"png", kPngAddress}}.dump());
  expect_refused(too_soon, "second cover");
  EXPECT_EQ(too_soon->status, 429);
}

TEST_F(ProjectFilesHttp, WorldsAreAddedListedAndRemoved) {
  std::ofstream(dir_.path() / "Beach Scan.spz", std::ios::binary) << "spz";
  const json added =
      ok_json(send("POST", base_ + "/worlds",
                   json{{"file", (dir_.path() / "Beach Scan.spz").string()}, {"yUp", true}}.dump()));
  // "Beach Scan.spz" gives the world name "beach-scan": lower case, the space turned into a hyphen
  // and the extension dropped.
  EXPECT_EQ(added, (json{{"name", "beach-scan"}, {"path", "public/worlds/beach-scan"}}));
  const json worlds = ok_json(get(base_ + "/worlds"));
  ASSERT_EQ(worlds["worlds"].size(), 1u);
  EXPECT_EQ(worlds["worlds"][0]["name"], "beach-scan");
  EXPECT_EQ(worlds["worlds"][0]["own"], true);
  EXPECT_EQ(worlds["worlds"][0]["collider"], false);
  EXPECT_EQ(worlds["maxBytes"], 512 * 1024 * 1024);
  EXPECT_EQ(worlds["types"], (json{"spz", "ply", "splat", "ksplat"}));
  ok_json(send("DELETE", base_ + "/worlds/beach-scan"));
  EXPECT_TRUE(ok_json(get(base_ + "/worlds"))["worlds"].empty());
}

TEST_F(ProjectFilesHttp, MemoryOfTheUserAndOfAProject) {
  // User-scope memory is stored under the service's state folder and project-scope memory under
  // the project's .tessary/memory; each POST replies with both lists.
  ok_json(
      send("POST", "/memory",
           json{{"scope", "user"}, {"kind", "preference"}, {"title", "Tabs"}, {"body", "Use tabs."}}.dump()));
  const json added = ok_json(
      send("POST", "/memory?projectId=" + id_,
           json{{"scope", "project"}, {"kind", "convention"}, {"title", "Metres"}, {"body", "1 unit = 1 m"}}
               .dump()));
  EXPECT_EQ(added["item"]["scope"], "project");
  ASSERT_EQ(added["project"].size(), 1u);
  EXPECT_EQ(added["user"].size(), 1u);
  EXPECT_TRUE(fs::is_directory(project_ / ".tessary" / "memory"));
  EXPECT_TRUE(fs::is_directory(state_dir_ / "memory"));

  const json both = ok_json(get("/memory?projectId=" + id_));
  EXPECT_EQ(both["user"][0]["title"], "Tabs");
  EXPECT_EQ(both["project"][0]["title"], "Metres");
  // Without projectId, the reply has no "project" list at all.
  EXPECT_FALSE(ok_json(get("/memory")).contains("project"));

  const std::string id = both["project"][0]["id"];
  EXPECT_EQ(ok_json(send("PATCH", "/memory/project/" + id + "?projectId=" + id_,
                         json{{"pinned", true}}.dump()))["item"]["pinned"],
            true);
  // Project-scope items need a projectId, and scopes other than user and project are refused.
  expect_refused(send("PATCH", "/memory/project/" + id, json{{"pinned", true}}.dump()),
                 "project scope without projectId");
  expect_refused(send("PATCH", "/memory/team/" + id + "?projectId=" + id_, json{{"pinned", true}}.dump()),
                 "unknown scope");
  ok_json(send("DELETE", "/memory/project/" + id + "?projectId=" + id_));
  EXPECT_TRUE(ok_json(get("/memory?projectId=" + id_))["project"].empty());
  // With the project item deleted, consolidation counts one active user item and no project items.
  EXPECT_EQ(
      ok_json(send("POST", "/memory/consolidate?projectId=" + id_)),
      (json{{"user", {{"active", 1}, {"superseded", 0}}}, {"project", {{"active", 0}, {"superseded", 0}}}}));
  // A projectId that names no project gives 404.
  EXPECT_EQ(get("/memory?projectId=elsewhere")->status, 404);
}

TEST_F(ProjectFilesHttp, SkillsThatComeWithTheTemplate) {
  // A project without .tessary/skills lists no skills. A SKILL.md whose front matter has a
  // description is listed as a template skill, enabled by default.
  EXPECT_EQ(ok_json(get(base_ + "/skills")), json::array());
  fs::create_directories(project_ / ".tessary" / "skills" / "splats");
  std::ofstream(project_ / ".tessary" / "skills" / "splats" / "SKILL.md")
      << "---\ndescription: Worlds from splats\n---\n";
  EXPECT_EQ(ok_json(get(base_ + "/skills")), (json{{{"name", "splats"},
                                                    {"description", "Worlds from splats"},
                                                    {"source", "template"},
                                                    {"enabled", true},
                                                    {"offInSettings", false}}}));
  // Disabling a skill is kept, and the next listing shows it.
  EXPECT_EQ(ok_json(send("PUT", base_ + "/skills/splats", json{{"enabled", false}}.dump()))["enabled"],
            false);
  EXPECT_EQ(ok_json(get(base_ + "/skills"))[0]["enabled"], false);
}

// Every operation that takes a path or a name, and how the hostile text goes into it.
struct PathRoute {
  // Each route pairs how the hostile text enters the address with how it enters the body.
  // file_operation marks the routes whose refusal must be 400 or 403, not 404.
  std::string method;
  std::function<std::string(const std::string&)> path;
  std::function<std::string(const std::string&)> body;
  bool file_operation = false;
};

std::vector<PathRoute> path_routes(const std::string& id) {
  const std::string base = "/projects/" + id;
  const auto none = [](const std::string&) { return std::string(); };
  // in() percent-encodes the text between a fixed prefix and suffix of the address.
  const auto in = [](const std::string& before, const std::string& after) {
    return [before, after](const std::string& text) { return before + encoded(text) + after; };
  };
  // member() places the raw text as a JSON string member. For example, member("path",
  // ",\"content\":\"pwned\"") turns "a" into {"path":"a","content":"pwned"}.
  const auto member = [](const std::string& key, const std::string& rest) {
    return
        [key, rest](const std::string& text) { return "{\"" + key + "\":" + json_string(text) + rest + "}"; };
  };
  return {
      {"GET", in(base + "/file?path=", ""), none, true},
      {"GET", in(base + "/raw?path=", ""), none, true},
      {"PUT", [base](const std::string&) { return std::string(base + "/file"); },
       member("path", ",\"content\":\"pwned\""), true},
      {"POST", [base](const std::string&) { return std::string(base + "/assets"); }, member("path", "")},
      {"POST", [base](const std::string&) { return std::string(base + "/worlds"); },
       member("file", ",\"yUp\":false")},
      {"DELETE", in(base + "/worlds/", ""), none},
      {"GET", in(base + "/captures/", ""), none},
      {"DELETE", in(base + "/captures/", ""), none},
      {"PUT", in(base + "/skills/", ""),
       [](const std::string&) { return std::string("{\"enabled\":false}"); }},
      {"PATCH", in("/memory/project/", "?projectId=" + id),
       [](const std::string&) { return std::string("{\"pinned\":true}"); }},
      {"DELETE", in("/memory/project/", "?projectId=" + id), none},
      {"DELETE", in("/memory/user/", ""), none},
      {"GET", in(base + "/history/", ""), none},
      {"POST", in(base + "/history/", "/restore"), none},
  };
}

TEST_F(ProjectFilesHttp, HostilePathsAreRefusedEverywhereAndTouchNothing) {
  // Links made inside the project that lead to the sentinel folder beside it.
  fs::create_directory_symlink("../sentinel", project_ / "link_out");
  // Links inside the project lead to the sentinel: a relative folder link, a file link, a dangling
  // link, an absolute link and a two-step chain. The captures, memory and worlds folders are links
  // out as well.
  fs::create_symlink("../sentinel/secret.txt", project_ / "link_file");
  fs::create_symlink("../sentinel/planted.txt", project_ / "dangling_out");
  fs::create_directory_symlink(sentinel_, project_ / "absolute_out");
  fs::create_symlink("chain_b", project_ / "chain_a");
  fs::create_symlink("src/../link_out", project_ / "chain_b");
  fs::create_directories(project_ / ".tessary");
  fs::create_directory_symlink("../../sentinel", project_ / ".tessary" / "captures");
  fs::create_directory_symlink("../../sentinel", project_ / ".tessary" / "memory");
  fs::create_directories(project_ / "public");
  fs::create_directory_symlink("../../sentinel", project_ / "public" / "worlds");
  // The version is recorded before the snapshot is taken, so its own writes are not counted as
  // changes.
  ASSERT_TRUE(record_version(project_, "Start", ""));

  std::vector<HostilePath> corpus = hostile_path_texts();
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"link_to_folder_outside", "link_out/secret.txt"},
           {"link_to_folder_outside_new_file", "link_out/planted.txt"},
           {"link_to_file_outside", "link_file"},
           {"dangling_link_outside", "dangling_out"},
           {"absolute_link_outside", "absolute_out/secret.txt"},
           {"absolute_link_outside_new_file", "absolute_out/planted.txt"},
           {"chain_of_links_outside", "chain_a/planted.txt"},
           {"captures_folder_linked_outside", ".tessary/captures/x.jpg"},
           {"worlds_folder_linked_outside", "public/worlds/planted.txt"},
       }) {
    corpus.push_back({name, text});
  }
  // The shared corpus plus these nine link paths must give at least 50 texts.
  ASSERT_GE(corpus.size(), 50u);
  // The snapshot covers the whole projects root, the project and the sentinel beside it.
  const auto before = snapshot(projects_root_);
  const auto routes = path_routes(id_);
  // Every text is sent through every route, and each pair must be refused.
  for (const auto& hostile : corpus) {
    for (const auto& route : routes) {
      const std::string path = route.path(hostile.text);
      const std::string what = hostile.name + " via " + route.method + " " + path;
      const auto reply = send(route.method, path, route.body(hostile.text));
      expect_refused(reply, what);
      // The file operations refuse the path itself; none of them may go looking for it.
      if (reply && route.file_operation) {
        // File routes must reject the path itself with 400 or 403; a 404 would mean the route
        // looked for the file.
        EXPECT_TRUE(reply->status == 400 || reply->status == 403) << what << ": " << reply->status;
      }
    }
  }
  // The captures, memory and worlds folders lead outside too: their listings and new items are refused.
  expect_refused(send("POST", base_ + "/captures", json{{"jpeg", kJpegAddress}}.dump()),
                 "capture through a link");
  // With the captures and memory folders linked outside, adding a new item through them is
  // refused.
  expect_refused(
      send("POST", "/memory?projectId=" + id_, json{{"kind", "fact"}, {"title", "t"}, {"body", "b"}}.dump()),
      "memory through a link");
  expect_refused(get(base_ + "/captures"), "captures listed through a link");
  expect_refused(get(base_ + "/worlds"), "worlds listed through a link");
  // An empty differences string means nothing under the projects root changed.
  EXPECT_EQ(differences(before, snapshot(projects_root_)), "")
      << "something next to or inside the project changed";
}

TEST_F(ProjectFilesHttp, ALinkIntoTheVersionStoreIsRefused) {
  ASSERT_TRUE(fs::is_directory(project_ / ".git"));  // the history the project starts with
  // A folder link named store points at .git, and config_link is an absolute link to .git/config.
  fs::create_directory_symlink(".git", project_ / "store");
  fs::create_symlink(project_ / ".git" / "config", project_ / "config_link");
  const auto config = read_file(project_ / ".git" / "config");
  ASSERT_TRUE(config);
  for (const std::string path : {"store/config", "config_link", "store/hooks/pre-commit"}) {
    // Writing through either link is refused with 400, and reading through it is refused as well.
    const auto reply = send("PUT", base_ + "/file",
                            json{{"path", path}, {"content", "[core]\n\tfsmonitor = touch pwned\n"}}.dump());
    expect_refused(reply, "write through " + path);
    EXPECT_EQ(reply->status, 400) << path;
    expect_refused(get(base_ + "/file?path=" + encoded(path)), "read through " + path);
  }
  // The config is unchanged and no pre-commit hook exists, so none of the writes reached the
  // version store.
  EXPECT_EQ(read_file(project_ / ".git" / "config"), config);
  EXPECT_FALSE(fs::exists(project_ / ".git" / "hooks" / "pre-commit"));
}

// A write cut short by a crash leaves its temporary beside the file it was replacing.
TEST_F(ProjectFilesHttp, TemporariesLeftByACrashAreNeverListedAndGoAtTheNextStart) {
  // Names made of ".tessary-write-" and 16 hex digits are treated as temporaries.
  // ".tessary-writer.js" does not have that form, so it is listed, and before App.jsx because '.'
  // (0x2E) sorts before 'A' (0x41).
  put(project_ / ".tessary-write-0123456789abcdef", "half a file");
  put(project_ / "src" / ".tessary-write-fedcba9876543210", "half another");
  put(project_ / "src" / ".tessary-writer.js", "a file of the user's, with a name alike");
  EXPECT_EQ(ok_json(get(base_ + "/files")), (json{"src/.tessary-writer.js", "src/App.jsx"}));

  // SIGKILL leaves the service no chance to clean up, so any removal of the temporaries must come
  // from the next start.
  agent_->send_signal(SIGKILL);
  ASSERT_TRUE(agent_->wait_exit());
  start();

  EXPECT_EQ(ok_json(get(base_ + "/files")), (json{"src/.tessary-writer.js", "src/App.jsx"}));
  // After the restart the temporaries are gone, while the user's similarly named file keeps its
  // content.
  EXPECT_FALSE(fs::exists(project_ / ".tessary-write-0123456789abcdef"));
  EXPECT_FALSE(fs::exists(project_ / "src" / ".tessary-write-fedcba9876543210"));
  EXPECT_EQ(read_file(project_ / "src" / ".tessary-writer.js"), "a file of the user's, with a name alike");
}

}  // namespace
}  // namespace tessary::agent::testing
