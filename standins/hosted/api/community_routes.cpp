// The public gallery: apps that are live and public, in one of four orders, and what a signed-in person keeps
// there (likes, the makers they follow, collections). The listing answers without a token; with one it adds
// `me`. Follows are stored by account, not by handle, so a maker who changes their handle keeps followers.

#include "apps.hpp"
#include "routes.hpp"
#include "rules.hpp"
#include "sql.hpp"

namespace hosted::api {
namespace {

// The gallery returns at most this many apps per request, and there is no offset to reach further
// ones.
inline constexpr std::int64_t kPageSize = 60;
inline constexpr std::int64_t kMaxCollections = 100;
inline constexpr std::int64_t kMaxAppsPerCollection = 500;

// The rule an app must meet to appear in the gallery; it expects the apps table to be aliased as
// a.
constexpr const char* kListed = "a.status = 'live' AND a.visibility = 'public'";

// Builds the signed-in person's part of the listing: liked app ids, followed handles, and
// collections with their app ids, each in insertion (rowid) order.
Json me_of(Db* db, const std::string& user_id) {
  Json liked = Json::array();
  Statement likes(db, "SELECT app_id FROM api_likes WHERE user_id = ?1 ORDER BY rowid");
  likes.bind(user_id);
  while (likes.step()) liked.push_back(likes.text(0));
  Json following = Json::array();
  // Follows hold account ids; the join turns them into current handles, and followed makers
  // without a handle are left out.
  Statement follows(db,
                    "SELECT p.handle FROM api_follows f JOIN api_profiles p ON p.user_id = f.followed_id "
                    "WHERE f.user_id = ?1 AND p.handle IS NOT NULL ORDER BY f.rowid");
  follows.bind(user_id);
  while (follows.step()) following.push_back(follows.text(0));
  Json collections = Json::array();
  Statement select(db, "SELECT id, name FROM api_collections WHERE user_id = ?1 ORDER BY rowid");
  select.bind(user_id);
  // Each collection runs its own member query, so the work grows with the number of collections,
  // up to kMaxCollections.
  while (select.step()) {
    const std::string id = select.text(0);
    Json apps = Json::array();
    Statement members(db, "SELECT app_id FROM api_collection_apps WHERE collection_id = ?1 ORDER BY rowid");
    members.bind(id);
    while (members.step()) apps.push_back(members.text(0));
    collections.push_back(
        {{"id", id}, {"name", select.text(1)}, {"url", "/collections/" + id}, {"apps", apps}});
  }
  return Json{{"liked", liked}, {"following", following}, {"collections", collections}};
}

Reply page(const Call& call) {
  // A missing or empty sort means views; any value outside the four fails with 400 before any
  // query runs.
  const std::string sort = call.query("sort").empty() ? "views" : call.query("sort");
  std::string order;
  if (sort == "views") {
    order = "a.views DESC, likes DESC, a.created_at DESC";
  } else if (sort == "likes") {
    order = "likes DESC, a.views DESC, a.created_at DESC";
  } else if (sort == "new") {
    order = "a.created_at DESC, a.rowid DESC";
  } else if (sort == "following") {
    // following shares the newest-first order of new; what differs is the owner filter added
    // below.
    order = "a.created_at DESC, a.rowid DESC";
  } else {
    fail(400, "sort is invalid: say views, likes, new or following.");
  }
  Json apps = Json::array();
  const bool only_followed = sort == "following";
  // Nobody is followed by a visitor without an account, so that order is empty for them.
  if (!only_followed || call.account) {
    // The pieces of this statement are fixed texts chosen above; every value is bound.
    const std::string sql =
        std::string(
            "SELECT a.id, a.title, a.description, a.cover, a.slug, a.views, a.forkable, p.handle, "
            "p.display_name, "
            "(SELECT COUNT(*) FROM api_likes l WHERE l.app_id = a.id) AS likes "
            "FROM api_apps a LEFT JOIN api_profiles p ON p.user_id = a.owner_id WHERE ") +
        kListed +
        (only_followed ? " AND a.owner_id IN (SELECT followed_id FROM api_follows WHERE user_id = ?1)"
                       : " AND ?1 = ?1") +
        " ORDER BY " + order + " LIMIT ?2";
    // For the plain orders ?1 = ?1 keeps parameter 1 in the statement, so the same bind below fits
    // both forms, and it is true even for an empty account id.
    Statement select(call.db, sql);
    // A visitor reaches here only for the three orders that ignore ?1, so binding an empty id for
    // them filters nothing.
    select.bind(call.account ? call.account->id : std::string(), kPageSize);
    while (select.step()) {
      const std::string slug = select.text(4);
      Json app{{"id", select.text(0)},
               {"title", select.text(1)},
               {"address", app_address(call.request, slug)},
               {"url", "/apps/" + slug},
               {"views", select.integer(5)},
               {"likes", select.integer(9)},
               {"forkable", select.integer(6) != 0}};
      // Empty descriptions, absent covers, makers without a profile or handle, and empty display
      // names leave their keys out rather than sending null.
      if (!select.text(2).empty()) app["description"] = select.text(2);
      if (const auto cover = select.optional_text(3)) app["cover"] = *cover;
      if (const auto handle = select.optional_text(7)) app["handle"] = *handle;
      if (const auto author = select.optional_text(8); author && !author->empty()) app["author"] = *author;
      apps.push_back(std::move(app));
    }
  }
  return {Json{{"apps", std::move(apps)},
               {"me", call.account ? me_of(call.db, call.account->id) : Json(nullptr)}}};
}

// An app that the gallery shows; others are as unknown as missing ones.
void require_listed(Db* db, const std::string& app_id) {
  Statement select(db, std::string("SELECT 1 FROM api_apps a WHERE a.id = ?1 AND ") + kListed);
  if (!select.bind(app_id).step()) fail(404, "There is no such app in the gallery.");
}

Reply like(const Call& call) {
  const bool on = required_bool(call.body(), "on");
  const std::string app_id = call.param(1);
  if (on) {
    // Only adding a like requires a listed app; removing one does not, so a like on an app that
    // has since left the gallery can still be taken back.
    require_listed(call.db, app_id);
    Statement(call.db, "INSERT OR IGNORE INTO api_likes (user_id, app_id) VALUES (?1, ?2)")
        .bind(call.user().id, app_id)
        .run();
  } else {
    Statement(call.db, "DELETE FROM api_likes WHERE user_id = ?1 AND app_id = ?2")
        .bind(call.user().id, app_id)
        .run();
  }
  // Both directions answer 204 with no body, whether or not a row changed.
  return {Json::object(), 204};
}

Reply follow(const Call& call) {
  const Json body = call.body();
  std::string handle = trimmed(required_string(body, "handle"));
  // Only one leading @ is removed, so x and @x name the same handle.
  if (handle.starts_with('@')) handle.erase(0, 1);
  const bool on = required_bool(body, "on");
  Statement select(call.db, "SELECT user_id FROM api_profiles WHERE handle = ?1");
  // The echoed handle is cut to its first 40 characters.
  if (!select.bind(handle).step()) fail(404, "Nobody has the handle @" + handle.substr(0, 40) + ".");
  const std::string followed = select.text(0);
  // Self-follow is checked by account id after the lookup, so following one's own handle fails
  // with 422.
  if (followed == call.user().id) fail(422, "You cannot follow yourself.");
  if (on) {
    Statement(call.db, "INSERT OR IGNORE INTO api_follows (user_id, followed_id) VALUES (?1, ?2)")
        .bind(call.user().id, followed)
        .run();
  } else {
    Statement(call.db, "DELETE FROM api_follows WHERE user_id = ?1 AND followed_id = ?2")
        .bind(call.user().id, followed)
        .run();
  }
  return {Json::object(), 204};
}

Reply create_collection(const Call& call) {
  const std::string name = trimmed(required_string(call.body(), "name"));
  if (const auto problem = name_problem(name, kMaxCollectionNameChars, "collection")) fail(422, *problem);
  // The count check runs before the insert, so a person with 100 collections gets 422 and a 101st
  // is never made.
  Statement count(call.db, "SELECT COUNT(*) FROM api_collections WHERE user_id = ?1");
  count.bind(call.user().id);
  count.step();
  if (count.integer(0) >= kMaxCollections) {
    fail(422, "You have " + std::to_string(kMaxCollections) + " collections, the most one can keep.");
  }
  // The new id also forms the /collections/{id} url returned with the 201.
  const std::string id = random_uuid();
  Statement(call.db, "INSERT INTO api_collections (id, user_id, name) VALUES (?1, ?2, ?3)")
      .bind(id, call.user().id, name)
      .run();
  return {Json{{"id", id}, {"name", name}, {"url", "/collections/" + id}}, 201};
}

void require_own_collection(const Call& call, const std::string& id) {
  Statement select(call.db, "SELECT 1 FROM api_collections WHERE id = ?1 AND user_id = ?2");
  if (!select.bind(id, call.user().id).step()) fail(404, "You have no such collection.");
}

Reply remove_collection(const Call& call) {
  const std::string id = call.param(1);
  require_own_collection(call, id);
  // Member rows are deleted before the collection row, so none are left pointing at the removed
  // id.
  Statement(call.db, "DELETE FROM api_collection_apps WHERE collection_id = ?1").bind(id).run();
  Statement(call.db, "DELETE FROM api_collections WHERE id = ?1").bind(id).run();
  return {Json::object(), 204};
}

Reply collect(const Call& call) {
  const std::string id = call.param(1);
  const Json body = call.body();
  const std::string app_id = required_string(body, "appId");
  const bool on = required_bool(body, "on");
  // Ownership is checked before the app, so someone else's collection fails with 404 whatever app
  // is named.
  require_own_collection(call, id);
  if (on) {
    require_listed(call.db, app_id);
    Statement count(call.db, "SELECT COUNT(*) FROM api_collection_apps WHERE collection_id = ?1");
    count.bind(id);
    count.step();
    // The 500 limit applies only when adding; removing still works on a full collection.
    if (count.integer(0) >= kMaxAppsPerCollection) fail(422, "That collection is full.");
    Statement(call.db, "INSERT OR IGNORE INTO api_collection_apps (collection_id, app_id) VALUES (?1, ?2)")
        .bind(id, app_id)
        .run();
  } else {
    Statement(call.db, "DELETE FROM api_collection_apps WHERE collection_id = ?1 AND app_id = ?2")
        .bind(id, app_id)
        .run();
  }
  return {Json::object(), 204};
}

}  // namespace

void add_community_routes(httplib::Server& server, const ApiContext& context) {
  // Only the listing accepts a missing token; every change needs a signed-in account. Each ([^/]+)
  // group holds the id the handlers read with call.param(1).
  server.Get("/api/community", route(context, Auth::optional, page));
  server.Post(R"(/api/apps/([^/]+)/like)", route(context, Auth::required, like));
  server.Post("/api/follows", route(context, Auth::required, follow));
  server.Post("/api/collections", route(context, Auth::required, create_collection));
  server.Delete(R"(/api/collections/([^/]+))", route(context, Auth::required, remove_collection));
  server.Post(R"(/api/collections/([^/]+)/apps)", route(context, Auth::required, collect));
}

}  // namespace hosted::api
