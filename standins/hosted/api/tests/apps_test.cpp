// Profiles, the owner's published apps, their keys and custom domains, through HTTP.
#include <string>
#include <vector>

#include "api_fixture.hpp"

namespace hosted::api::testing {
namespace {

// Each test starts with two signed-in accounts: owner, whose apps are seeded and changed, and
// other, who tries the same calls.
class Apps : public ApiFixture {
 protected:
  void SetUp() override {
    owner = sign_in("owner@example.com");
    other = sign_in("other@example.com");
  }

  Json seed(Json app) {
    app["owner"] = owner.id;
    const Answer seeded = post("/standin/apps", app);
    EXPECT_EQ(seeded.status, 201) << seeded.text;
    return seeded.body;
  }

  // Finds one app in owner's list, or null when it is not there; comparing its result before and
  // after a call shows whether the call changed anything.
  Json listed(const std::string& id) {
    for (const Json& app : get("/api/apps", owner.token).body) {
      if (app["id"] == id) return app;
    }
    return nullptr;
  }

  User owner, other;
};

// Handles of 3 to 30 letters, digits, underscores and hyphens pass, as does an empty one; 2 or 31
// characters, spaces, dots and non-ASCII letters give 422 with a message.
TEST_F(Apps, ProfileHandlesFollowTheRulesAndAreUniqueWithoutRegardToCase) {
  EXPECT_EQ(get("/api/profile", owner.token).body, Json({{"handle", ""}, {"displayName", ""}}));
  const std::vector<std::pair<std::string, int>> handles{
      {"ada", 200},
      {"Ada_Lovelace-1815", 200},
      {std::string(30, 'x'), 200},
      {"ab", 422},
      {std::string(31, 'x'), 422},
      {"with space", 422},
      {"dot.ted", 422},
      {"émile", 422},
      {"", 200},
  };
  for (const auto& [handle, status] : handles) {
    const Answer answer = put("/api/profile", {{"handle", handle}, {"displayName", "Ada"}}, owner.token);
    EXPECT_EQ(answer.status, status) << handle << ": " << answer.text;
    if (status != 200) {
      EXPECT_FALSE(answer.error().empty());
    }
  }
  ASSERT_EQ(put("/api/profile", {{"handle", "Ada"}, {"displayName", "Ada L."}}, owner.token).status, 200);
  EXPECT_EQ(get("/api/profile", owner.token).body, Json({{"handle", "Ada"}, {"displayName", "Ada L."}}));
  // Uniqueness ignores case: other cannot take "ADA" while owner holds "Ada".
  const Answer taken = put("/api/profile", {{"handle", "ADA"}, {"displayName", ""}}, other.token);
  EXPECT_EQ(taken.status, 409);
  EXPECT_NE(taken.error().find("taken"), std::string::npos);
  // Saving one's own handle again is no clash.
  EXPECT_EQ(put("/api/profile", {{"handle", "ada"}, {"displayName", "Ada"}}, owner.token).status, 200);
  // A 61-character display name is refused even with a valid handle.
  EXPECT_EQ(
      put("/api/profile", {{"handle", "ok_name"}, {"displayName", std::string(61, 'n')}}, other.token).status,
      422);
  EXPECT_EQ(get("/api/profile").status, 401);
}

// Seeds two apps for owner and one for other, then checks that only owner's two are listed and
// that the listed app carries every field with its defaults: public, live, forkable, no domain,
// category or stores.
TEST_F(Apps, ListTheOwnersAppsWithEveryFieldTheClientReads) {
  seed({{"title", "Space garden"},
        {"slug", "space-garden"},
        {"bytes", 2097152},
        {"visitsThisMonth", 30},
        {"build", {{"bytes", 5000}}},
        {"tags", {"plants"}}});
  seed({{"title", "Quiet room"}, {"slug", "quiet-room"}, {"visibility", "private"}, {"visitsThisMonth", 12}});
  post("/standin/apps", {{"owner", other.id}, {"title", "Not mine"}, {"slug", "not-mine"}});

  const Answer apps = get("/api/apps", owner.token);
  ASSERT_EQ(apps.status, 200);
  ASSERT_EQ(apps.body.size(), 2u);
  // The list order is not fixed, so the garden is picked by slug from either position.
  const Json garden =
      listed(apps.body[0]["slug"] == "space-garden" ? apps.body[0]["id"] : apps.body[1]["id"]);
  EXPECT_EQ(garden["title"], "Space garden");
  EXPECT_EQ(garden["status"], "live");
  EXPECT_EQ(garden["visibility"], "public");
  EXPECT_EQ(garden["forkable"], true);
  EXPECT_EQ(garden["bytes"], 2097152);
  EXPECT_EQ(garden["address"], base_url() + "/a/space-garden/");
  EXPECT_EQ(garden["visitsThisMonth"], 42);
  EXPECT_EQ(garden["customDomain"], nullptr);
  EXPECT_EQ(garden["category"], nullptr);
  EXPECT_EQ(garden["tags"], Json({"plants"}));
  EXPECT_EQ(garden["stores"], Json::object());
  EXPECT_EQ(garden["build"], Json({{"bytes", 5000}}));
  for (const Json& app : apps.body) EXPECT_FALSE(app.contains("key")) << "keys are shown once, never listed";
  EXPECT_EQ(get("/api/apps").status, 401);
}

// Runs the cases in order against one app; each refused change must leave the listed app as it
// was, and the accepted ones add up to the state checked at the end.
TEST_F(Apps, UpdatesCheckEachFieldAndLeaveTheAppAloneWhenRefused) {
  const std::string id = seed({{"title", "Space garden"}, {"slug", "space-garden"}})["id"];
  seed({{"title", "Taken"}, {"slug", "taken-name"}});
  struct Case {
    std::string name;
    Json change;
    int status;
  };
  // Shape errors (an unknown field, forkable as text) give 400, unacceptable values 422 and a slug
  // the other seeded app uses 409; a store with an empty address is dropped rather than refused.
  const std::vector<Case> cases{
      {"category", {{"category", "Science"}}, 200},
      {"unknown category", {{"category", "Cooking"}}, 422},
      {"tags trimmed, empty dropped", {{"tags", {" a ", "", "b"}}}, 200},
      {"six tags", {{"tags", {"1", "2", "3", "4", "5", "6"}}}, 422},
      {"stores", {{"stores", {{"meta", "https://www.meta.com/x"}, {"google", ""}}}}, 200},
      {"unknown store", {{"stores", {{"steam", "https://store.example/x"}}}}, 422},
      {"store not https", {{"stores", {{"apple", "http://apps.apple.com/x"}}}}, 422},
      {"slug", {{"slug", " Space-Garden-2 "}}, 200},
      {"slug taken", {{"slug", "taken-name"}}, 409},
      {"slug with underscore", {{"slug", "space_garden"}}, 422},
      {"slug with double dash", {{"slug", "space--garden"}}, 422},
      {"slug too short", {{"slug", "ab"}}, 422},
      {"owner pauses", {{"status", "paused"}}, 422},
      {"status", {{"status", "unpublished"}}, 200},
      {"forkable as text", {{"forkable", "no"}}, 400},
      {"forkable", {{"forkable", false}}, 200},
      {"build can only go", {{"build", {{"bytes", 1}}}}, 422},
      {"unknown field", {{"title", "New"}}, 400},
  };
  for (const Case& c : cases) {
    const Json before = listed(id);
    const Answer answer = patch("/api/apps/" + id, c.change, owner.token);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.text;
    if (c.status != 200) {
      EXPECT_FALSE(answer.error().empty()) << c.name;
      EXPECT_EQ(listed(id), before) << c.name;
    }
  }
  // The later refused cases did not undo the earlier successes: the slug is trimmed and
  // lowercased, and the tags are trimmed with the empty one gone.
  const Json after = listed(id);
  EXPECT_EQ(after["category"], "Science");
  EXPECT_EQ(after["tags"], Json({"a", "b"}));
  EXPECT_EQ(after["stores"], Json({{"meta", "https://www.meta.com/x"}}));
  EXPECT_EQ(after["slug"], "space-garden-2");
  EXPECT_EQ(after["status"], "unpublished");
  EXPECT_EQ(after["forkable"], false);
}

// A public app has no key to rotate (409); turning private returns a key of at least 16
// characters, which the page then demands as ?k=.
TEST_F(Apps, APrivateAppGetsAKeyOnceAndANewOneOnRequest) {
  const std::string id = seed({{"title", "Space garden"}, {"slug", "space-garden"}})["id"];
  EXPECT_EQ(post("/api/apps/" + id + "/key", Json::object(), owner.token).status, 409);
  const Answer made_private = patch("/api/apps/" + id, {{"visibility", "private"}}, owner.token);
  ASSERT_EQ(made_private.status, 200);
  const std::string key = made_private.body["key"];
  EXPECT_GE(key.size(), 16u);
  // The page opens only with the key.
  EXPECT_EQ(get("/a/space-garden/").status, 403);
  EXPECT_EQ(get("/a/space-garden/?k=" + key).status, 200);

  // A new key replaces the old one at once: the old key is refused with 403.
  const Answer rotated = post("/api/apps/" + id + "/key", Json::object(), owner.token);
  ASSERT_EQ(rotated.status, 200);
  EXPECT_NE(rotated.body["key"], key);
  EXPECT_EQ(get("/a/space-garden/?k=" + key).status, 403);
  EXPECT_EQ(get("/a/space-garden/?k=" + rotated.body["key"].get<std::string>()).status, 200);
  // Staying private makes no new key; going public drops it.
  EXPECT_FALSE(patch("/api/apps/" + id, {{"visibility", "private"}}, owner.token).body.contains("key"));
  EXPECT_FALSE(patch("/api/apps/" + id, {{"visibility", "public"}}, owner.token).body.contains("key"));
  EXPECT_EQ(get("/a/space-garden/").status, 200);
}

// The app is seeded unpublished, so owner could delete it; other's DELETE then fails for want of
// ownership, not because the app is live.
TEST_F(Apps, OnlyTheOwnerTouchesAnApp) {
  const std::string id =
      seed({{"title", "Space garden"}, {"slug", "space-garden"}, {"status", "unpublished"}})["id"];
  struct Case {
    std::string method;
    std::string path;
  };
  const std::vector<Case> cases{{"PATCH", "/api/apps/" + id},
                                {"DELETE", "/api/apps/" + id},
                                {"POST", "/api/apps/" + id + "/key"},
                                {"GET", "/api/apps/" + id + "/domain"},
                                {"PUT", "/api/apps/" + id + "/domain"}};
  // One body serves both PATCH and PUT, each reading its own field; GET and DELETE go without a
  // body.
  const std::string body = R"({"visibility": "private", "domain": "x.example.com"})";
  for (const Case& c : cases) {
    EXPECT_EQ(
        send(c.method, c.path, c.method == "GET" || c.method == "DELETE" ? "" : body, other.token).status,
        403)
        << c.method << " " << c.path;
    EXPECT_EQ(send(c.method, c.path, "", "").status, 401) << c.method << " " << c.path;
  }
  EXPECT_EQ(patch("/api/apps/no-such-app", {{"forkable", true}}, owner.token).status, 404);
  // Nothing other sent took effect: the app is still public and has no domain.
  const Json app = listed(id);
  EXPECT_EQ(app["visibility"], "public");
  EXPECT_EQ(app["customDomain"], nullptr);
}

// Deleting a live app is refused with a message naming the step to take; once it is unpublished
// the page gives 404 and the delete succeeds, and a second delete finds nothing.
TEST_F(Apps, RemovingNeedsTheAppUnpublishedFirst) {
  const std::string id = seed({{"title", "Space garden"}, {"slug", "space-garden"}})["id"];
  const Answer refused = del("/api/apps/" + id, owner.token);
  EXPECT_EQ(refused.status, 409);
  EXPECT_NE(refused.error().find("Unpublish"), std::string::npos);
  ASSERT_EQ(patch("/api/apps/" + id, {{"status", "unpublished"}}, owner.token).status, 200);
  EXPECT_EQ(get("/a/space-garden/").status, 404);
  EXPECT_EQ(del("/api/apps/" + id, owner.token).status, 204);
  EXPECT_EQ(get("/api/apps", owner.token).body, Json::array());
  EXPECT_EQ(del("/api/apps/" + id, owner.token).status, 404);
}

TEST_F(Apps, DomainStateFollowsWhatTheDnsAnswers) {
  const std::string id = seed({{"title", "Space garden"}, {"slug", "space-garden"}})["id"];
  const std::string path = "/api/apps/" + id + "/domain";
  const Answer none = get(path, owner.token);
  EXPECT_EQ(none.body["domain"], nullptr);
  const std::string target = none.body["target"];
  EXPECT_FALSE(target.empty());

  // The domain is trimmed and lowercased; before any DNS answer its state is neither active nor
  // problem, and detail is not empty.
  const Answer set = put(path, {{"domain", " Play.Example.com "}}, owner.token);
  ASSERT_EQ(set.status, 200) << set.text;
  EXPECT_EQ(set.body["domain"], "play.example.com");
  EXPECT_NE(set.body["state"], "active");
  EXPECT_NE(set.body["state"], "problem");
  EXPECT_FALSE(set.body["detail"].get<std::string>().empty());
  EXPECT_EQ(listed(id)["customDomain"], "play.example.com");

  struct Step {
    std::string answer;  // what the DNS check is told; "" forgets it
    std::string state;   // "waiting" for any state that is neither active nor problem
  };
  // The last step answers with the app's slug in capitals over the part of the target after its
  // first label: were the target t.host.test, the answer would be SPACE-GARDEN.host.test, and it
  // also counts as active.
  const std::vector<Step> steps{{"elsewhere.example.net", "problem"},
                                {target, "active"},
                                {"", "waiting"},
                                {"SPACE-GARDEN." + target.substr(target.find('.') + 1), "active"}};
  for (const Step& step : steps) {
    ASSERT_EQ(post("/standin/dns", {{"domain", "play.example.com"}, {"target", step.answer}}).status, 200);
    const Answer record = get(path, owner.token);
    const std::string state = record.body["state"];
    // Any state other than active or problem is folded into waiting, so the test does not depend
    // on its exact name.
    EXPECT_EQ(state == "active" || state == "problem" ? state : "waiting", step.state) << step.answer;
    // A problem state names the host the DNS answered with, here elsewhere.example.net.
    if (step.state == "problem") {
      EXPECT_NE(record.body["detail"].get<std::string>().find("elsewhere.example.net"), std::string::npos);
    }
  }

  // Bad names, another app's domain and removal.
  for (const char* bad :
       {"localhost", "10.0.0.1", "-a.example.com", "a..example.com", "https://x.example.com"}) {
    // A bare host, an IP address, a label starting with a hyphen, an empty label and a URL are
    // each refused with 422.
    EXPECT_EQ(put(path, {{"domain", bad}}, owner.token).status, 422) << bad;
  }
  const std::string second = seed({{"title", "Second"}, {"slug", "second-app"}})["id"];
  // One domain belongs to one app: the second app's claim gets 409.
  EXPECT_EQ(put("/api/apps/" + second + "/domain", {{"domain", "play.example.com"}}, owner.token).status,
            409);
  // A null domain removes it from both the domain record and the list.
  const Answer removed = put(path, {{"domain", nullptr}}, owner.token);
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body["domain"], nullptr);
  EXPECT_EQ(listed(id)["customDomain"], nullptr);
}

TEST_F(Apps, EverythingIsKeptOverARestart) {
  ASSERT_EQ(put("/api/profile", {{"handle", "ada"}, {"displayName", "Ada"}}, owner.token).status, 200);
  const std::string id = seed({{"title", "Space garden"}, {"slug", "space-garden"}})["id"];
  ASSERT_EQ(patch("/api/apps/" + id, {{"category", "Art"}, {"tags", {"calm"}}}, owner.token).status, 200);
  ASSERT_EQ(put("/api/apps/" + id + "/domain", {{"domain", "play.example.com"}}, owner.token).status, 200);
  ASSERT_EQ(post("/api/team", {{"name", "Studio"}}, owner.token).status, 200);
  ASSERT_EQ(post("/api/team/invitations", {{"email", other.email}}, owner.token).status, 200);
  // The address follows the port the stand-in listens on, which a restart changes.
  const auto without_address = [](Json apps) {
    for (Json& app : apps) app.erase("address");
    return apps;
  };
  const Json apps = without_address(get("/api/apps", owner.token).body);

  restart();
  EXPECT_EQ(without_address(get("/api/apps", owner.token).body), apps);
  EXPECT_EQ(get("/api/profile", owner.token).body["handle"], "ada");
  EXPECT_EQ(get("/api/apps/" + id + "/domain", owner.token).body["domain"], "play.example.com");
  // The invitation survives as well: other, the invitee, still sees it with the team's name.
  EXPECT_EQ(get("/api/team", other.token).body["invited"][0]["teamName"], "Studio");
}

}  // namespace
}  // namespace hosted::api::testing
