// Accounts of outside services that the agent may use. The stand-in offers a few demo services of its own;
// connecting one goes through a page of the stand-in (the service's consent screen stands in for the real
// sign-in at the service): `POST /api/connect/link` makes a one-time link, the person confirms on that page
// in the browser, and only then the account is added. Links expire after half an hour and work once.

#include <array>

#include "routes.hpp"
#include "rules.hpp"
#include "sql.hpp"

namespace hosted::api {
namespace {

// Thirty minutes in milliseconds, 30 × 60 × 1000 = 1,800,000, compared against now_ms() minus the
// link's created_at.
inline constexpr std::int64_t kLinkLifetimeMs = 30 * 60 * 1000;
inline constexpr std::size_t kMaxQueryChars = 100;
// Checked in confirm across all services of one account, not per service.
inline constexpr std::int64_t kMaxAccountsPerUser = 50;

struct ServiceApp {
  const char* slug;
  const char* name;
  const char* colour;
  const char* description;
};

// The only services that can be searched, linked or given an icon; an account row whose app is not
// here still lists, with its slug as name and no icon.
constexpr std::array<ServiceApp, 4> kApps{{
    {"notes", "Notes", "#f5b700", "Read and write the notes of a small local notebook."},
    {"calendar", "Calendar", "#3b82f6", "See and add events in a local calendar."},
    {"tasks", "Tasks", "#10b981", "Keep a to-do list: add, tick off and list tasks."},
    {"sheets", "Sheets", "#8b5cf6", "Read and fill in the rows of local spreadsheets."},
}};

// Linear search by exact, case-sensitive slug; returns a pointer into kApps, or nullptr when no
// slug matches.
const ServiceApp* service(const std::string& slug) {
  for (const ServiceApp& app : kApps) {
    if (slug == app.slug) return &app;
  }
  return nullptr;
}

std::string icon_url(const httplib::Request& request, const ServiceApp& app) {
  return ApiContext::base_url(request) + "/standin/connect/icons/" + app.slug + ".svg";
}

Reply list_accounts(const Call& call) {
  Statement select(
      call.db, "SELECT id, app, name, healthy FROM api_connect_accounts WHERE user_id = ?1 ORDER BY rowid");
  select.bind(call.user().id);
  Json accounts = Json::array();
  while (select.step()) {
    const std::string slug = select.text(1);
    const ServiceApp* app = service(slug);
    accounts.push_back({{"id", select.text(0)},
                        {"app", slug},
                        {"appName", app != nullptr ? app->name : slug},
                        {"name", select.text(2)},
                        {"icon", app != nullptr ? Json(icon_url(call.request, *app)) : Json(nullptr)},
                        {"healthy", select.integer(3) != 0}});
  }
  return {Json{{"accounts", std::move(accounts)}}};
}

Reply list_apps(const Call& call) {
  // The search is trimmed and lowercased before its length check, then matched as a substring of
  // slug, name and description: q=To-Do finds Tasks through "to-do list", and an empty q lists all
  // four.
  const std::string query = lower(trimmed(call.query("q")));
  if (query.size() > kMaxQueryChars) fail(400, "q is invalid: the search is too long.");
  Json apps = Json::array();
  for (const ServiceApp& app : kApps) {
    const std::string haystack = lower(std::string(app.slug) + " " + app.name + " " + app.description);
    if (!query.empty() && haystack.find(query) == std::string::npos) continue;
    apps.push_back({{"slug", app.slug},
                    {"name", app.name},
                    {"icon", icon_url(call.request, app)},
                    {"description", app.description}});
  }
  return {Json{{"apps", std::move(apps)}}};
}

Reply start_link(const Call& call) {
  const std::string slug = required_string(call.body(), "app");
  if (service(slug) == nullptr)
    fail(404, "There is no service called " + slug.substr(0, 40) + " to connect.");
  const std::string token = random_secret(24);
  // Only the link row is written here; the account itself is added later by confirm, when the page
  // is submitted.
  Statement(call.db,
            "INSERT INTO api_connect_links (token, user_id, app, created_at) VALUES (?1, ?2, ?3, ?4)")
      .bind(token, call.user().id, slug, now_ms())
      .run();
  // The returned url is served by consent_page for GET and confirm for POST.
  return {Json{{"url", ApiContext::base_url(call.request) + "/standin/connect/" + token}}};
}

Reply remove_account(const Call& call) {
  // Matching on user_id too means another account's id deletes nothing and gets the same 404 as a
  // missing one.
  const int removed = Statement(call.db, "DELETE FROM api_connect_accounts WHERE id = ?1 AND user_id = ?2")
                          .bind(call.param(1), call.user().id)
                          .run();
  if (removed == 0) fail(404, "There is no such connected account.");
  return {Json::object(), 204};
}

void html(httplib::Response& response, int status, const std::string& body) {
  // Every page gets the same doctype, charset and title before its body.
  response.status = status;
  response.set_content("<!doctype html><meta charset=\"utf-8\"><title>Connect a service</title>" + body,
                       "text/html; charset=utf-8");
}

// app is null when the stored slug names no kApps entry; both pages treat that as a dead link.
struct PendingLink {
  std::string user_id;
  const ServiceApp* app = nullptr;
};

std::optional<PendingLink> pending_link(Db* db, const std::string& token) {
  Statement select(db,
                   "SELECT user_id, app, created_at FROM api_connect_links WHERE token = ?1 AND used = 0");
  select.bind(token);
  // A used link or one older than the lifetime reads as absent; at exactly 1,800,000 ms old it
  // still works because the test is strictly greater.
  if (!select.step() || now_ms() - select.integer(2) > kLinkLifetimeMs) return std::nullopt;
  return PendingLink{select.text(0), service(select.text(1))};
}

constexpr const char* kGone =
    "<h1>This link does not work any more</h1><p>It was used already or is too old. Start again in "
    "Tessary.</p>";

// The page a person sees: the service asks whether Tessary may use the account.
void consent_page(const ApiContext& context, const httplib::Request& request, httplib::Response& response) {
  std::optional<PendingLink> link;
  // Showing the page does not mark the link used; only confirm does, so the page can be reloaded
  // within the half hour.
  context.services.store.transaction(
      [&] { link = pending_link(&context.services.store, request.matches[1].str()); });
  if (!link || link->app == nullptr) return html(response, 404, kGone);
  html(response, 200,
       std::string("<h1>Connect ") + link->app->name + "</h1><p>Tessary's agent asks to use your " +
           link->app->name + " account: " + link->app->description +
           "</p><form method=\"post\"><button type=\"submit\">Allow</button>"
           "</form>");
}

void confirm(const ApiContext& context, const httplib::Request& request, httplib::Response& response) {
  bool added = false;
  std::string name;
  Db* db = &context.services.store;
  // The checks, the used flag, the name count and the insert run inside one store transaction, so
  // marking the link used goes together with adding the account.
  db->transaction([&] {
    const auto link = pending_link(db, request.matches[1].str());
    if (!link || link->app == nullptr) return;
    Statement count(db, "SELECT COUNT(*) FROM api_connect_accounts WHERE user_id = ?1");
    count.bind(link->user_id);
    count.step();
    // An account already at 50 connections returns before the link is marked used, so it sees the
    // gone page yet can reuse the link within its lifetime after removing an account.
    if (count.integer(0) >= kMaxAccountsPerUser) return;
    Statement(db, "UPDATE api_connect_links SET used = 1 WHERE token = ?1")
        .bind(request.matches[1].str())
        .run();
    // Counts the owner's existing accounts of this service before the insert: with two Notes
    // accounts the new one is named Account 3.
    Statement number(db, "SELECT COUNT(*) FROM api_connect_accounts WHERE user_id = ?1 AND app = ?2");
    number.bind(link->user_id, link->app->slug);
    number.step();
    // Demo services have no real user names: the n-th account of a service is "Account n".
    name = "Account " + std::to_string(number.integer(0) + 1);
    Statement(db,
              "INSERT INTO api_connect_accounts (id, user_id, app, name, healthy, created_at) "
              "VALUES (?1, ?2, ?3, ?4, 1, ?5)")
        .bind(random_uuid(), link->user_id, link->app->slug, name, now_ms())
        .run();
    added = true;
  });
  // Any early return inside the transaction, a dead link or a full account, gives the same 404
  // page.
  if (!added) return html(response, 404, kGone);
  html(response, 200,
       "<h1>Connected</h1><p>" + name +
           " is connected. You can close this window and go back to Tessary.</p>");
}

void icon(const httplib::Request& request, httplib::Response& response) {
  // The route already limits the slug to lowercase letters; anything not in kApps gets an empty
  // 404.
  const ServiceApp* app = service(request.matches[1].str());
  if (app == nullptr) {
    response.status = 404;
    return;
  }
  // The badge is the service's colour with the first character of its name, N for Notes.
  response.set_content(
      std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\"><rect width=\"32\" "
                  "height=\"32\" rx=\"7\" fill=\"") +
          app->colour +
          "\"/><text x=\"16\" y=\"22\" font-size=\"16\" text-anchor=\"middle\" fill=\"#fff\" "
          "font-family=\"sans-serif\">" +
          app->name[0] + "</text></svg>",
      "image/svg+xml");
}

// Test control: mark an account as needing a new connection (or healthy again).
Reply set_health(const Call& call) {
  const Json body = call.body();
  // Matches by id alone under Auth::none; healthy comes from a JSON boolean, and 404 means no row
  // has that id.
  const int changed = Statement(call.db, "UPDATE api_connect_accounts SET healthy = ?2 WHERE id = ?1")
                          .bind(required_string(body, "id"), required_bool(body, "healthy"))
                          .run();
  if (changed == 0) fail(404, "There is no such connected account.");
  return {Json::object(), 204};
}

}  // namespace

// The icon and link pages are plain handlers outside route, so they take no token; the link
// lambdas capture a copy of context.
void add_connect_routes(httplib::Server& server, const ApiContext& context) {
  server.Get("/api/connect/accounts", route(context, Auth::required, list_accounts));
  server.Get("/api/connect/apps", route(context, Auth::required, list_apps));
  server.Post("/api/connect/link", route(context, Auth::required, start_link));
  server.Delete(R"(/api/connect/accounts/([^/]+))", route(context, Auth::required, remove_account));
  server.Get(R"(/standin/connect/icons/([a-z]+)\.svg)", icon);
  server.Post("/standin/connect/health", route(context, Auth::none, set_health));
  server.Get(R"(/standin/connect/([0-9a-f]+))",
             [context](const httplib::Request& request, httplib::Response& response) {
               consent_page(context, request, response);
             });
  server.Post(R"(/standin/connect/([0-9a-f]+))",
              [context](const httplib::Request& request, httplib::Response& response) {
                confirm(context, request, response);
              });
}

}  // namespace hosted::api
