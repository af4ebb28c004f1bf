// The owner's management of published apps: the list, partial updates, private-link keys, removal and custom
// domains; plus the stand-in's own pieces around them: the page each app's address shows, a test-control
// route that seeds apps (publishing itself happens elsewhere) and one that tells the DNS check what a name
// points at.
//
// Only the owner touches an app. A private app carries a key that is handed out once (when the app becomes
// private or gets a new key) and is never listed. `paused` is the service's to set; the owner moves an app
// between `live` and `unpublished`, and removes it only once unpublished.

#include <algorithm>
#include <set>

#include "apps.hpp"
#include "routes.hpp"
#include "rules.hpp"
#include "sql.hpp"

namespace hosted::api {
namespace {

// Title limit passed to name_problem and description limit compared with char_count; both are used
// only when seeding.
inline constexpr std::size_t kMaxTitleChars = 120;
inline constexpr std::size_t kMaxDescriptionChars = 2000;

// Sums this month's visits over all of the owner's apps; COALESCE turns the NULL sum of an owner
// with no apps into 0.
std::int64_t visits_of(Db* db, const std::string& owner_id) {
  Statement sum(db, "SELECT COALESCE(SUM(visits_this_month), 0) FROM api_apps WHERE owner_id = ?1");
  sum.bind(owner_id);
  sum.step();
  return sum.integer(0);
}

// Lists the signed-in user's apps newest first, rowid breaking ties between equal creation times.
// Each id is loaded again through find_app and skipped if that finds nothing; every entry gets the
// same owner-wide visit total.
Reply list_apps(const Call& call) {
  const std::string& owner = call.user().id;
  const std::int64_t visits = visits_of(call.db, owner);
  Statement select(call.db,
                   "SELECT id FROM api_apps WHERE owner_id = ?1 ORDER BY created_at DESC, rowid DESC");
  select.bind(owner);
  Json apps = Json::array();
  while (select.step()) {
    if (const auto app = find_app(call.db, select.text(0))) apps.push_back(owner_view(call, *app, visits));
  }
  return {apps};
}

// Trims each tag, drops blank ones, refuses the first invalid one with 422, and keeps only the
// first spelling among tags equal ignoring case. The limit counts what is kept: ["VR", " vr ", ""]
// yields ["VR"], one tag.
Json clean_tags(const Json& tags) {
  if (!tags.is_array()) fail(422, "tags is invalid: it must be a list of words.");
  Json out = Json::array();
  std::set<std::string> seen;
  for (const Json& tag : tags) {
    if (!tag.is_string()) fail(422, "tags is invalid: each tag must be text.");
    const std::string text = trimmed(tag.get<std::string>());
    if (text.empty()) continue;
    if (const auto problem = tag_problem(text)) fail(422, *problem);
    if (seen.insert(lower(text)).second) out.push_back(text);
  }
  if (out.size() > kMaxTags) fail(422, "An app has at most " + std::to_string(kMaxTags) + " tags.");
  return out;
}

// An unknown store key is refused with its name cut to 40 characters, and a null or blank address
// drops that store. The result replaces the app's whole map, so a store left out of the request is
// removed.
Json clean_stores(const Json& stores) {
  if (!stores.is_object()) fail(422, "stores is invalid: it must map a store to an address.");
  Json out = Json::object();
  for (const auto& [key, value] : stores.items()) {
    const auto& keys = store_keys();
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      fail(422,
           "stores is invalid: " + key.substr(0, 40) + " is not a store (meta, google, apple, testflight).");
    }
    if (value.is_null()) continue;
    if (!value.is_string()) fail(422, "stores is invalid: each address must be text.");
    const std::string address = trimmed(value.get<std::string>());
    if (address.empty()) continue;
    if (const auto problem = store_address_problem(address)) fail(422, *problem);
    out[key] = address;
  }
  return out;
}

// 16 random bytes, written as 32 hex characters.
std::string new_key() {
  return random_secret(16);
}

// The app's own row is excluded, so keeping its current slug is not a conflict.
void ensure_slug_free(Db* db, const std::string& slug, const std::string& app_id) {
  Statement taken(db, "SELECT 1 FROM api_apps WHERE slug = ?1 AND id <> ?2");
  if (taken.bind(slug, app_id).step()) fail(409, "The name " + slug + " is taken; choose another.");
}

// Unknown member names are refused first; then each member present is checked and applied to the
// loaded row, and one UPDATE writes every column at the end. Any fail() throws before that UPDATE,
// so a refused member changes nothing.
Reply update_app(const Call& call) {
  AppRow app = owned_app(call, call.param(1));
  const Json body = call.body();
  static const std::set<std::string> kFields{"visibility", "forkable", "slug",   "status",
                                             "category",   "tags",     "stores", "build"};
  for (const auto& [name, value] : body.items()) {
    if (!kFields.contains(name))
      fail(400, name.substr(0, 40) + " is invalid: it is not a field an app can change.");
  }
  Json reply = Json::object();
  if (const auto visibility = optional_string(body, "visibility")) {
    if (*visibility != "public" && *visibility != "private") {
      fail(422, "visibility is invalid: say public or private.");
    }
    // A key is made only when the app becomes private; asking for private again keeps the existing
    // key and returns none, so the key is handed out once.
    if (*visibility == "private" && app.visibility != "private") {
      app.private_key = new_key();
      reply["key"] = *app.private_key;
    }
    // Going public drops the key, so a later switch back to private makes a new one.
    if (*visibility == "public") app.private_key.reset();
    app.visibility = *visibility;
  }
  if (const auto forkable = optional_bool(body, "forkable")) app.forkable = *forkable;
  if (const auto slug = optional_string(body, "slug")) {
    // Slugs are stored trimmed and lowercase, e.g. " My-App " becomes "my-app", before validation
    // and the uniqueness check.
    const std::string wanted = lower(trimmed(*slug));
    if (const auto problem = slug_problem(wanted)) fail(422, *problem);
    ensure_slug_free(call.db, wanted, app.id);
    app.slug = wanted;
  }
  if (const auto status = optional_string(body, "status")) {
    // The owner may only choose live or unpublished; paused is refused here.
    if (*status == "paused") fail(422, "status is invalid: the service pauses an app, not its owner.");
    if (*status != "live" && *status != "unpublished")
      fail(422, "status is invalid: say live or unpublished.");
    app.status = *status;
  }
  // Null clears the category; a non-string is refused by optional_string, and any other text must
  // be one of app_categories().
  if (body.contains("category")) {
    if (body["category"].is_null()) {
      app.category.reset();
    } else {
      const auto category = optional_string(body, "category");
      const auto& categories = app_categories();
      if (std::find(categories.begin(), categories.end(), *category) == categories.end()) {
        fail(422, "category is invalid: " + category->substr(0, 40) + " is not a gallery category.");
      }
      app.category = category;
    }
  }
  if (body.contains("tags")) app.tags = clean_tags(body["tags"]);
  if (body.contains("stores")) app.stores = clean_stores(body["stores"]);
  // Only removing a headset download is accepted, by sending build as null.
  if (body.contains("build")) {
    if (!body["build"].is_null()) fail(422, "build is invalid: a headset download can only be removed here.");
    app.build_bytes.reset();
  }
  Statement(
      call.db,
      "UPDATE api_apps SET visibility = ?2, forkable = ?3, slug = ?4, status = ?5, category = ?6, tags = ?7, "
      "stores = ?8, build_bytes = ?9, private_key = ?10 WHERE id = ?1")
      .bind(app.id, app.visibility, app.forkable, app.slug, app.status, app.category, app.tags.dump(),
            app.stores.dump(), app.build_bytes, app.private_key)
      .run();
  // The reply is empty unless a new key was made, in which case it holds that key.
  return {reply};
}

// Issues a new key for a private app; the old key stops opening the page, since app_page compares
// against the stored key.
Reply rotate_key(const Call& call) {
  const AppRow app = owned_app(call, call.param(1));
  if (app.visibility != "private") fail(409, "Only a private app has a key; this one is public.");
  const std::string key = new_key();
  Statement(call.db, "UPDATE api_apps SET private_key = ?2 WHERE id = ?1").bind(app.id, key).run();
  return {Json{{"key", key}}};
}

Reply delete_app(const Call& call) {
  const AppRow app = owned_app(call, call.param(1));
  // Only an unpublished app can be removed; the rows that refer to the app are deleted before the
  // app row itself.
  if (app.status != "unpublished") fail(409, "Unpublish the app before you remove it.");
  // Listed one by one rather than trusting cascades, which depend on a connection setting.
  for (const char* sql :
       {"DELETE FROM api_app_domains WHERE app_id = ?1", "DELETE FROM api_likes WHERE app_id = ?1",
        "DELETE FROM api_collection_apps WHERE app_id = ?1", "DELETE FROM api_apps WHERE id = ?1"}) {
    Statement(call.db, sql).bind(app.id).run();
  }
  // Status 204 makes route() send no body.
  return {Json::object(), 204};
}

// The domain record, with its state read from the DNS check at the time of asking.
Json domain_record(Db* db, const AppRow& app) {
  // The target is what the domain's CNAME must name, derived from the slug. No domain gives state
  // none; a domain without a stored answer is pending; an answer equal to the target ignoring case
  // is active; any other answer is a problem.
  const std::string target = domain_target(app.slug);
  Statement select(db, "SELECT domain FROM api_app_domains WHERE app_id = ?1");
  select.bind(app.id);
  if (!select.step()) return Json{{"domain", nullptr}, {"state", "none"}, {"target", target}, {"detail", ""}};
  const std::string domain = select.text(0);
  Statement answer(db, "SELECT target FROM api_dns_answers WHERE domain = ?1");
  answer.bind(domain);
  Json record{{"domain", domain}, {"target", target}};
  if (!answer.step()) {
    record["state"] = "pending";
    record["detail"] =
        "No CNAME record for " + domain + " was found yet; a new record can take a while to show.";
  } else if (lower(answer.text(0)) == target) {
    record["state"] = "active";
    record["detail"] = "";
  } else {
    record["state"] = "problem";
    record["detail"] =
        "The CNAME record of " + domain + " points at " + answer.text(0) + ", not at " + target + ".";
  }
  return record;
}

Reply get_domain(const Call& call) {
  return {domain_record(call.db, owned_app(call, call.param(1)))};
}

// Null removes the domain and returns the none record. Text is trimmed, lowercased and checked,
// then refused if it is the service's own suffix or a name under it: with suffix S, S and x.S are
// refused but xS is not.
Reply put_domain(const Call& call) {
  const AppRow app = owned_app(call, call.param(1));
  const Json body = call.body();
  if (!body.contains("domain")) fail(400, "domain is required (a name, or null to remove it).");
  if (body["domain"].is_null()) {
    Statement(call.db, "DELETE FROM api_app_domains WHERE app_id = ?1").bind(app.id).run();
    return {domain_record(call.db, app)};
  }
  const std::string domain = lower(trimmed(*optional_string(body, "domain")));
  if (const auto problem = domain_problem(domain)) fail(422, *problem);
  if (domain == kDomainTargetSuffix || domain.ends_with(std::string(".") + kDomainTargetSuffix)) {
    fail(422, domain + " belongs to the hosted service; use a domain of your own.");
  }
  // A domain held by a different app is a conflict; an app may set its own domain again.
  Statement taken(call.db, "SELECT 1 FROM api_app_domains WHERE domain = ?1 AND app_id <> ?2");
  if (taken.bind(domain, app.id).step()) fail(409, domain + " is already used by another app.");
  // Upsert keyed on app_id, so an app holds at most one domain and a new one replaces the old.
  Statement(call.db,
            "INSERT INTO api_app_domains (app_id, domain) VALUES (?1, ?2) ON CONFLICT (app_id) DO UPDATE SET "
            "domain = ?2")
      .bind(app.id, domain)
      .run();
  // The record reflects whatever DNS answer is stored for the domain at this moment.
  return {domain_record(call.db, app)};
}

// Test control: publishes an app for `owner` (a user id) as the publishing path would.
Reply seed_app(const Call& call) {
  const Json body = call.body();
  AppRow app;
  // A fresh id, so ensure_slug_free below checks the slug against every existing app.
  app.id = random_uuid();
  app.owner_id = required_string(body, "owner");
  app.title = trimmed(required_string(body, "title"));
  if (const auto problem = name_problem(app.title, kMaxTitleChars, "app")) fail(422, *problem);
  app.description = optional_string(body, "description").value_or("");
  if (char_count(app.description) > kMaxDescriptionChars)
    fail(422, "description is invalid: it is too long.");
  // A missing or empty slug becomes "app-" plus 8 random hex characters, which still goes through
  // slug_problem.
  app.slug = optional_string(body, "slug").value_or("");
  if (app.slug.empty()) app.slug = "app-" + random_secret(4);
  if (const auto problem = slug_problem(app.slug)) fail(422, *problem);
  ensure_slug_free(call.db, app.slug, app.id);
  // Unlike update_app, seeding accepts paused; status and visibility default to live and public.
  app.status = optional_string(body, "status").value_or("live");
  if (app.status != "live" && app.status != "paused" && app.status != "unpublished") {
    fail(422, "status is invalid: say live, paused or unpublished.");
  }
  app.visibility = optional_string(body, "visibility").value_or("public");
  if (app.visibility != "public" && app.visibility != "private") fail(422, "visibility is invalid.");
  app.forkable = optional_bool(body, "forkable").value_or(true);
  // json::value uses the default when the member is absent and throws a type error for a wrong
  // type, which route() answers with a 500.
  app.bytes = body.value("bytes", 1024LL);
  app.cover = optional_string(body, "cover");
  app.category = optional_string(body, "category");
  if (body.contains("tags")) app.tags = clean_tags(body["tags"]);
  if (body.contains("stores")) app.stores = clean_stores(body["stores"]);
  // A build size is recorded only when build is an object; missing bytes count as 0.
  if (body.contains("build") && body["build"].is_object())
    app.build_bytes = body["build"].value("bytes", 0LL);
  app.views = body.value("views", 0LL);
  app.visits_this_month = body.value("visitsThisMonth", 0LL);
  // createdAt defaults to now and decides where the app sorts in list_apps.
  app.created_at = body.value("createdAt", now_ms());
  // A private seeded app gets its key at once; the reply below is the one place it is returned.
  if (app.visibility == "private") app.private_key = new_key();
  Statement(call.db,
            "INSERT INTO api_apps (id, owner_id, title, description, slug, status, visibility, forkable, "
            "bytes, cover, "
            "category, tags, stores, build_bytes, private_key, views, visits_this_month, created_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)")
      .bind(app.id, app.owner_id, app.title, app.description, app.slug, app.status, app.visibility,
            app.forkable, app.bytes, app.cover, app.category, app.tags.dump(), app.stores.dump(),
            app.build_bytes, app.private_key, app.views, app.visits_this_month, app.created_at)
      .run();
  // The visit total is read after the insert, so it includes this app's count.
  Json reply = owner_view(call, app, visits_of(call.db, app.owner_id));
  if (app.private_key) reply["key"] = *app.private_key;
  return {reply, 201};
}

// Test control: what the DNS check answers for a name from now on; a missing or empty target forgets it.
Reply set_dns(const Call& call) {
  const Json body = call.body();
  // Domain and target are stored trimmed and lowercase, matching how domain_record lowercases the
  // answer before comparing.
  const std::string domain = lower(trimmed(required_string(body, "domain")));
  const std::string target = lower(trimmed(optional_string(body, "target").value_or("")));
  // An absent, null or blank target deletes the answer, which turns that domain back to pending.
  if (target.empty()) {
    Statement(call.db, "DELETE FROM api_dns_answers WHERE domain = ?1").bind(domain).run();
  } else {
    Statement(
        call.db,
        "INSERT INTO api_dns_answers (domain, target) VALUES (?1, ?2) ON CONFLICT (domain) DO UPDATE SET "
        "target = ?2")
        .bind(domain, target)
        .run();
  }
  // Echoes what is now stored, with target null when forgotten.
  return {Json{{"domain", domain}, {"target", target.empty() ? Json(nullptr) : Json(target)}}};
}

// Turns the HTML-significant characters into entities so titles and descriptions show as text in
// the page; every other byte passes through.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The page behind an app's address: live apps only, private ones only with their key (?k=).
void app_page(const ApiContext& context, const httplib::Request& request, httplib::Response& response) {
  // This route is not wrapped by route(), so it opens its own transaction and answers in HTML
  // rather than JSON.
  std::optional<AppRow> app;
  context.services.store.transaction(
      [&] { app = find_app_by_slug(&context.services.store, request.matches[1].str()); });
  // Writes a minimal page whose title and heading are the same escaped text.
  const auto page = [&](int status, const std::string& title, const std::string& text) {
    response.status = status;
    response.set_content("<!doctype html><meta charset=\"utf-8\"><title>" + escaped(title) + "</title><h1>" +
                             escaped(title) + "</h1><p>" + escaped(text) + "</p>",
                         "text/html; charset=utf-8");
  };
  // An unpublished app is answered like a missing one, so its address shows nothing about it.
  if (!app || app->status == "unpublished")
    return page(404, "Not here", "No app is published at this address.");
  // A missing k reads as empty text; the key check comes before the paused check, so a paused
  // private app still needs its key.
  if (app->visibility == "private" && request.get_param_value("k") != app->private_key.value_or("")) {
    return page(403, "Private app", "This app is private: open it with the link that holds its key.");
  }
  if (app->status == "paused") return page(200, app->title, "This app is resting this month.");
  // An empty description falls back to a fixed line.
  page(200, app->title, app->description.empty() ? "A Tessary app." : app->description);
}

}  // namespace

// The ([^/]+) group is what handlers read as param(1). The two /standin routes need no sign-in,
// and the /a/ page accepts lowercase letters, digits and hyphens with an optional trailing slash.
void add_app_routes(httplib::Server& server, const ApiContext& context) {
  server.Get("/api/apps", route(context, Auth::required, list_apps));
  server.Patch(R"(/api/apps/([^/]+))", route(context, Auth::required, update_app));
  server.Delete(R"(/api/apps/([^/]+))", route(context, Auth::required, delete_app));
  server.Post(R"(/api/apps/([^/]+)/key)", route(context, Auth::required, rotate_key));
  server.Get(R"(/api/apps/([^/]+)/domain)", route(context, Auth::required, get_domain));
  server.Put(R"(/api/apps/([^/]+)/domain)", route(context, Auth::required, put_domain));
  server.Post("/standin/apps", route(context, Auth::none, seed_app));
  server.Post("/standin/dns", route(context, Auth::none, set_dns));
  server.Get(R"(/a/([a-z0-9-]+)/?)", [context](const httplib::Request& request, httplib::Response& response) {
    app_page(context, request, response);
  });
}

}  // namespace hosted::api
