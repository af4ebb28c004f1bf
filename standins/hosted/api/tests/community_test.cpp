// The public gallery with likes, follows and collections, and connected services, through HTTP.
#include <algorithm>
#include <string>
#include <vector>

#include "api_fixture.hpp"

namespace hosted::api::testing {
namespace {

// Fixture for the gallery tests. Each test starts with two signed-in accounts, of which only the
// first sets a handle and display name, and five seeded apps. Three of the apps are live and
// public, one is private and one is unpublished, so every listing below expects exactly three
// entries.
class Community : public ApiFixture {
 protected:
  void SetUp() override {
    maker = sign_in("maker@example.com");
    fan = sign_in("fan@example.com");
    // ASSERT stops the test here if the handle cannot be set, because the later checks on handle
    // and author read it back from the gallery.
    ASSERT_EQ(put("/api/profile", {{"handle", "maker"}, {"displayName", "Mia Maker"}}, maker.token).status,
              200);
    // The views and createdAt values make each sort order distinct. By views, 900 > 50 > 5 gives
    // Popular, Loved, Fresh. By createdAt, 3000 > 2000 > 1000 gives Fresh, Loved, Popular.
    popular = seed(maker, {{"title", "Popular"}, {"slug", "popular"}, {"views", 900}, {"createdAt", 1000}});
    fresh = seed(maker, {{"title", "Fresh"},
                         {"slug", "fresh"},
                         {"views", 5},
                         {"createdAt", 3000},
                         {"description", "Just out"},
                         {"forkable", false}});
    // Loved is owned by the account that never set a handle, which the handle-less check in the
    // first test relies on.
    loved = seed(fan, {{"title", "Loved"}, {"slug", "loved"}, {"views", 50}, {"createdAt", 2000}});
    // The private and unpublished apps get the highest view count, 5000. If either appeared in the
    // listing, it would come first in the views order and the expected first entry would fail.
    seed(maker, {{"title", "Hidden"}, {"slug", "hidden"}, {"visibility", "private"}, {"views", 5000}});
    seed(maker, {{"title", "Gone"}, {"slug", "gone"}, {"status", "unpublished"}, {"views", 5000}});
  }

  std::string seed(const User& owner, Json app) {
    app["owner"] = owner.id;
    return post("/standin/apps", app).body["id"];
  }

  // Reduces one gallery page to its titles in the server's order, so a test can compare a whole
  // ordering with one vector. The default empty token is what the visitor checks below use.
  std::vector<std::string> titles(const std::string& sort, const std::string& token = "") {
    std::vector<std::string> out;
    const Answer page = get("/api/community?sort=" + sort, token);
    for (const Json& app : page.body["apps"]) out.push_back(app["title"]);
    return out;
  }

  User maker, fan;
  // Ids of the three live public apps, kept for likes, collections and id comparisons.
  std::string popular, fresh, loved;
};

using Titles = std::vector<std::string>;

TEST_F(Community, ListsOnlyLivePublicAppsInEachOrderWithoutAnAccount) {
  const Answer page = get("/api/community?sort=views");
  ASSERT_EQ(page.status, 200);
  // A request without a token gets a null me block rather than an empty one.
  EXPECT_EQ(page.body["me"], nullptr);
  const Json& first = page.body["apps"][0];
  EXPECT_EQ(first["id"], popular);
  EXPECT_EQ(first["url"], "/apps/popular");
  // url is a site-relative path, while address is absolute and built from the fixture's base url
  // plus the slug.
  EXPECT_EQ(first["address"], base_url() + "/a/popular/");
  EXPECT_EQ(first["handle"], "maker");
  EXPECT_EQ(first["author"], "Mia Maker");
  EXPECT_EQ(first["views"], 900);
  EXPECT_EQ(first["likes"], 0);
  EXPECT_EQ(first["forkable"], true);

  // After these three likes, Loved has 2 (maker and fan), Fresh 1 and Popular 0, so the likes
  // order is Loved, Fresh, Popular. Each like answers 204 with no body.
  ASSERT_EQ(post("/api/apps/" + loved + "/like", {{"on", true}}, maker.token).status, 204);
  ASSERT_EQ(post("/api/apps/" + loved + "/like", {{"on", true}}, fan.token).status, 204);
  ASSERT_EQ(post("/api/apps/" + fresh + "/like", {{"on", true}}, fan.token).status, 204);
  EXPECT_EQ(titles("views"), Titles({"Popular", "Loved", "Fresh"}));
  EXPECT_EQ(titles("likes"), Titles({"Loved", "Fresh", "Popular"}));
  EXPECT_EQ(titles("new"), Titles({"Fresh", "Loved", "Popular"}));
  // Nobody is followed by a visitor, so that order is empty for them.
  EXPECT_EQ(titles("following"), Titles{});
  // An unknown sort value is refused with 400 instead of falling back to some default order.
  EXPECT_EQ(get("/api/community?sort=random").status, 400);
  // A public read with a token that is no longer valid reads as signed out rather than failing.
  const Answer stale = get("/api/community?sort=views", "not-a-valid-token");
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body["me"], nullptr);
  // The bad token does not change what is listed: the same three public apps come back.
  EXPECT_EQ(stale.body["apps"].size(), 3u);

  // An app without a handle shows no maker.
  const Answer newest = get("/api/community?sort=new");
  // The loop checks only the Loved entry. Its owner never set a handle, so the key must be absent,
  // not null. It also still carries the two likes given above.
  for (const Json& app : newest.body["apps"]) {
    if (app["id"] == loved) {
      EXPECT_FALSE(app.contains("handle"));
      EXPECT_EQ(app["likes"], 2);
    }
  }
}

TEST_F(Community, LikesFollowsAndCollectionsShowInMe) {
  // The fan likes Popular. Together with the like then unlike of Fresh below, Popular is the only
  // app left liked, which is what me.liked expects.
  ASSERT_EQ(post("/api/apps/" + popular + "/like", {{"on", true}}, fan.token).status, 204);
  // Liking twice counts once; taking the like back removes it.
  ASSERT_EQ(post("/api/apps/" + fresh + "/like", {{"on", true}}, fan.token).status, 204);
  ASSERT_EQ(post("/api/apps/" + fresh + "/like", {{"on", true}}, fan.token).status, 204);
  ASSERT_EQ(post("/api/apps/" + fresh + "/like", {{"on", false}}, fan.token).status, 204);
  ASSERT_EQ(post("/api/follows", {{"handle", "maker"}, {"on", true}}, fan.token).status, 204);
  // The name is padded with spaces. Creation answers 201, and the stored name reads back trimmed
  // as "For class".
  const Answer made = post("/api/collections", {{"name", "  For class  "}}, fan.token);
  ASSERT_EQ(made.status, 201);
  const std::string collection = made.body["id"];
  ASSERT_EQ(
      post("/api/collections/" + collection + "/apps", {{"appId", fresh}, {"on", true}}, fan.token).status,
      204);

  // The me block is read from the following page here and from the views page further down.
  const Json me = get("/api/community?sort=following", fan.token).body["me"];
  EXPECT_EQ(me["liked"], Json({popular}));
  EXPECT_EQ(me["following"], Json({"maker"}));
  ASSERT_EQ(me["collections"].size(), 1u);
  EXPECT_EQ(me["collections"][0]["name"], "For class");
  EXPECT_EQ(me["collections"][0]["url"], "/collections/" + collection);
  EXPECT_EQ(me["collections"][0]["apps"], Json({fresh}));
  // Only apps of followed makers are listed. Fresh and Popular belong to the maker, while Loved
  // belongs to the fan. Their order matches createdAt, newest first: Fresh at 3000 before Popular
  // at 1000.
  EXPECT_EQ(titles("following", fan.token), Titles({"Fresh", "Popular"}));

  // Following survives a change of handle; unfollowing and removing undo it all.
  ASSERT_EQ(put("/api/profile", {{"handle", "mia"}, {"displayName", ""}}, maker.token).status, 200);
  // The follow list reports the new handle "mia", so the follow stays attached to the account
  // rather than to the old handle text.
  EXPECT_EQ(get("/api/community?sort=views", fan.token).body["me"]["following"], Json({"mia"}));
  ASSERT_EQ(post("/api/follows", {{"handle", "mia"}, {"on", false}}, fan.token).status, 204);
  // Deleting a whole collection answers 204. me.collections is empty afterwards.
  ASSERT_EQ(del("/api/collections/" + collection, fan.token).status, 204);
  const Json after = get("/api/community?sort=views", fan.token).body["me"];
  EXPECT_EQ(after["following"], Json::array());
  EXPECT_EQ(after["collections"], Json::array());
  // With no follows left, the following order is empty again for this account.
  EXPECT_EQ(titles("following", fan.token), Titles{});
}

TEST_F(Community, RefusesWhatCannotBeDone) {
  // A private app separate from the fixture's, with its own slug. Its id is the target of the like
  // and collect attempts below.
  const std::string hidden =
      post("/standin/apps",
           {{"owner", maker.id}, {"title", "Secret"}, {"slug", "secret"}, {"visibility", "private"}})
          .body["id"];
  // A collection owned by the fan. The maker's attempts on it below must be refused.
  const std::string collection = post("/api/collections", {{"name", "Mine"}}, fan.token).body["id"];
  struct Case {
    std::string name;
    Answer answer;
    int status;
  };
  // Every request runs while the vector is built, in listed order, before any check; the loop then
  // only reads the stored answers. Someone else's collection answers 404, the same as a missing
  // one.
  const std::vector<Case> cases{
      {"like without account", post("/api/apps/" + popular + "/like", {{"on", true}}), 401},
      {"like a private app", post("/api/apps/" + hidden + "/like", {{"on", true}}, fan.token), 404},
      {"like without on", post("/api/apps/" + popular + "/like", Json::object(), fan.token), 400},
      {"follow nobody", post("/api/follows", {{"handle", "ghost"}, {"on", true}}, fan.token), 404},
      {"follow oneself", post("/api/follows", {{"handle", "maker"}, {"on", true}}, maker.token), 422},
      {"blank collection name", post("/api/collections", {{"name", "   "}}, fan.token), 422},
      {"long collection name", post("/api/collections", {{"name", std::string(81, 'c')}}, fan.token), 422},
      {"someone else's collection",
       post("/api/collections/" + collection + "/apps", {{"appId", popular}, {"on", true}}, maker.token),
       404},
      {"remove someone else's collection", del("/api/collections/" + collection, maker.token), 404},
      {"collect a private app",
       post("/api/collections/" + collection + "/apps", {{"appId", hidden}, {"on", true}}, fan.token), 404},
  };
  // Besides the status, each refusal must carry a non-empty error message. The case name labels
  // any failure.
  for (const Case& c : cases) {
    EXPECT_EQ(c.answer.status, c.status) << c.name << ": " << c.answer.text;
    EXPECT_FALSE(c.answer.error().empty()) << c.name;
  }
  // None of the refused calls left a trace: the fan has no likes, and the one collection still
  // holds nothing.
  const Json me = get("/api/community", fan.token).body["me"];
  EXPECT_EQ(me["liked"], Json::array());
  EXPECT_EQ(me["collections"][0]["apps"], Json::array());
}

TEST_F(Community, SitePagesShowWhatIsPublicWithEverythingTypedEscaped) {
  // A display name with markup in it. Every page below must show it escaped, never raw.
  ASSERT_EQ(put("/api/profile", {{"handle", "fan"}, {"displayName", "<b>Fan</b>"}}, fan.token).status, 200);
  const std::string collection = post("/api/collections", {{"name", "Best of"}}, fan.token).body["id"];
  ASSERT_EQ(
      post("/api/collections/" + collection + "/apps", {{"appId", fresh}, {"on", true}}, fan.token).status,
      204);
  struct Case {
    std::string path;
    int status;
    std::string shows;
  };
  // The 404 cases have an empty shows string. find("") returns 0, so for them only the status and
  // the raw-markup check matter.
  const std::vector<Case> cases{
      {"/apps/popular", 200, "Mia Maker"},
      {"/apps/loved", 200, "&lt;b&gt;Fan&lt;/b&gt;"},
      {"/apps/hidden", 404, ""},
      {"/apps/gone", 404, ""},
      {"/@maker", 200, "Fresh"},
      {"/@nobody", 404, ""},
      {"/collections/" + collection, 200, "Fresh"},
      {"/leaderboard", 200, "all templates"},
  };
  for (const Case& c : cases) {
    const Answer answer = get(c.path);
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_NE(answer.text.find(c.shows), std::string::npos) << c.path << ": " << answer.text;
    // This runs for every path, 404 pages included, so the raw "<b>Fan" must not appear anywhere
    // in the site output.
    EXPECT_EQ(answer.text.find("<b>Fan"), std::string::npos) << c.path;
  }
  // A maker's page lists only what is live and public.
  const std::string maker_page = get("/@maker").text;
  // Titles of the private and unpublished apps never appear on the maker's page, even though both
  // belong to that maker.
  EXPECT_EQ(maker_page.find("Hidden"), std::string::npos);
  EXPECT_EQ(maker_page.find("Gone"), std::string::npos);
}

// Fixture for connecting outside demo services, with one signed-in account that starts and owns
// every link.
class Connect : public ApiFixture {
 protected:
  void SetUp() override { user = sign_in("ada@example.com"); }

  // Starts connecting `app` and returns the path of the page a person confirms on.
  std::string start(const std::string& app) {
    const Answer started = post("/api/connect/link", {{"app", app}}, user.token);
    EXPECT_EQ(started.status, 200) << started.text;
    const std::string url = started.body["url"];
    // rfind with position 0 returning 0 means the url starts with the base url. Cutting that
    // prefix off leaves a path the fixture's relative request helpers can use.
    EXPECT_EQ(url.rfind(base_url(), 0), 0u) << url;
    return url.substr(base_url().size());
  }

  User user;
};

TEST_F(Connect, FindsDemoServicesByName) {
  // An empty q lists every demo service. At least two are expected, and each has string slug,
  // name, icon and description.
  const Answer all = get("/api/connect/apps?q=", user.token);
  ASSERT_EQ(all.status, 200);
  ASSERT_GE(all.body["apps"].size(), 2u);
  for (const Json& app : all.body["apps"]) {
    for (const char* field : {"slug", "name", "icon", "description"})
      EXPECT_TRUE(app[field].is_string()) << field;
  }
  // The search ignores case: "NOTE" finds exactly one service, the one with slug "notes".
  const Answer notes = get("/api/connect/apps?q=NOTE", user.token);
  ASSERT_EQ(notes.body["apps"].size(), 1u);
  EXPECT_EQ(notes.body["apps"][0]["slug"], "notes");
  EXPECT_EQ(get("/api/connect/apps?q=nothing-like-this", user.token).body["apps"], Json::array());
  // Searching needs an account: without a token the answer is 401.
  EXPECT_EQ(get("/api/connect/apps?q=").status, 401);
}

TEST_F(Connect, AddsAnAccountOnlyWhenThePersonConfirmsOnThePage) {
  const std::string page = start("notes");
  // Starting a link adds no account. An account appears only after the confirm page is posted.
  EXPECT_EQ(get("/api/connect/accounts", user.token).body["accounts"], Json::array());
  const Answer shown = get(page);
  EXPECT_EQ(shown.status, 200);
  EXPECT_NE(shown.text.find("Notes"), std::string::npos);

  // The confirm page is posted with an empty body and no token, yet the account lands on the user
  // who started the link.
  ASSERT_EQ(send("POST", page, "").status, 200);
  const Json accounts = get("/api/connect/accounts", user.token).body["accounts"];
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0]["app"], "notes");
  EXPECT_EQ(accounts[0]["appName"], "Notes");
  EXPECT_EQ(accounts[0]["healthy"], true);
  EXPECT_TRUE(accounts[0]["name"].is_string());
  EXPECT_TRUE(accounts[0]["icon"].is_string());

  // The link works once.
  EXPECT_EQ(send("POST", page, "").status, 404);
  // The reused link's 404 added nothing: there is still one account.
  EXPECT_EQ(get("/api/connect/accounts", user.token).body["accounts"].size(), 1u);

  // A second account of the same service, then removal; nobody else can remove it.
  ASSERT_EQ(send("POST", start("notes"), "").status, 200);
  // A second link to the same service adds a second account with a different name rather than
  // replacing the first.
  const Json two = get("/api/connect/accounts", user.token).body["accounts"];
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NE(two[0]["name"], two[1]["name"]);
  const std::string id = two[0]["id"];
  // Another account's delete gets 404, as if the id were unknown, and the account stays until its
  // owner deletes it.
  EXPECT_EQ(del("/api/connect/accounts/" + id, sign_in("eve@example.com").token).status, 404);
  EXPECT_EQ(del("/api/connect/accounts/" + id, user.token).status, 204);
  EXPECT_EQ(get("/api/connect/accounts", user.token).body["accounts"].size(), 1u);
  // The other account never connected anything, so its list is empty. This shows that lists are
  // kept per account.
  EXPECT_EQ(get("/api/connect/accounts", sign_in("eve@example.com").token).body["accounts"], Json::array());
}

TEST_F(Connect, RefusesUnknownServicesAndReportsHealth) {
  // An unknown service gives 404, a body without app gives 400, and a request without a token
  // gives 401.
  EXPECT_EQ(post("/api/connect/link", {{"app", "nowhere"}}, user.token).status, 404);
  EXPECT_EQ(post("/api/connect/link", Json::object(), user.token).status, 400);
  EXPECT_EQ(post("/api/connect/link", {{"app", "notes"}}).status, 401);
  ASSERT_EQ(send("POST", start("calendar"), "").status, 200);
  const std::string id = get("/api/connect/accounts", user.token).body["accounts"][0]["id"];
  ASSERT_EQ(post("/standin/connect/health", {{"id", id}, {"healthy", false}}).status, 204);
  EXPECT_EQ(get("/api/connect/accounts", user.token).body["accounts"][0]["healthy"], false);
}

}  // namespace
}  // namespace hosted::api::testing
