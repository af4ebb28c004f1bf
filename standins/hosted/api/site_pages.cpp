// The hosted site's public pages that the client opens in the browser: an app's page (`/apps/{slug}`), a
// maker's page (`/@{handle}`), a collection (`/collections/{id}`) and the model leaderboard (`/leaderboard`).
// Plain HTML for a person; only what is live and public shows, and everything people typed is escaped.

#include <cstdio>

#include "apps.hpp"
#include "replies.hpp"
#include "routes.hpp"
#include "sql.hpp"

namespace hosted::api {
namespace {

// Puts body under a heading made from title. Only the title is escaped here, so every caller must
// escape what it puts into body.
std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><meta charset=\"utf-8\"><title>" + html_escape(title) +
         " · Tessary</title><body style=\"font-family:sans-serif;max-width:48rem;margin:2rem auto\"><h1>" +
         html_escape(title) + "</h1>" + body + "</body>";
}

void html(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(text, "text/html; charset=utf-8");
}

// Every miss uses this, so an unknown address and a paused, unpublished or private one get the
// same answer.
void not_found(httplib::Response& response) {
  html(response, 404, page("Not here", "<p>Nothing public is at this address.</p>"));
}

// A list of apps as links to their pages; `rows` columns: title, slug, description.
std::string app_list(const std::vector<Row>& rows) {
  if (rows.empty()) return "<p>No public apps yet.</p>";
  std::string list = "<ul>";
  for (const Row& row : rows) {
    // Column 1, the slug, builds the link and column 0, the title, its text; both are escaped
    // because they come from user input.
    list += "<li><a href=\"/apps/" + html_escape(row.text(1)) + "\">" + html_escape(row.text(0)) + "</a>";
    if (!row.text(2).empty()) list += " — " + html_escape(row.text(2));
    list += "</li>";
  }
  return list + "</ul>";
}

}  // namespace

void add_site_pages(httplib::Server& server, const ApiContext& context) {
  // The lambdas capture the store by pointer, so it must outlive the server, as the route header
  // requires of the context's services.
  Db* db = &context.services.store;
  // The pattern admits only the slug alphabet, so other addresses never reach this handler. Apps
  // that are not live and public match no row and get the same 404.
  server.Get(R"(/apps/([a-z0-9-]+))", [db](const httplib::Request& request, httplib::Response& response) {
    const auto row = db->one(
        "SELECT a.title, a.description, a.slug, a.views, p.handle, p.display_name FROM api_apps a "
        "LEFT JOIN api_profiles p ON p.user_id = a.owner_id "
        "WHERE a.slug = ?1 AND a.status = 'live' AND a.visibility = 'public'",
        {request.matches[1].str()});
    if (!row) return not_found(response);
    std::string body = "<p>" + html_escape(row->text(1)) + "</p><p><a href=\"" +
                       html_escape(app_address(request, row->text(2))) + "\">Open the app</a></p>";
    // The LEFT JOIN gives a null handle when the owner has no profile or no handle yet; then no
    // maker line is shown.
    if (!row->is_null(4)) {
      // With no display name, the handle stands in, shown as "@handle".
      const std::string name = row->text(5).empty() ? "@" + row->text(4) : row->text(5);
      body += "<p>Made by <a href=\"/@" + html_escape(row->text(4)) + "\">" + html_escape(name) + "</a></p>";
    }
    body += "<p>" + std::to_string(row->integer(3)) + " views</p>";
    html(response, 200, page(row->text(0), body));
  });
  server.Get(R"(/@([A-Za-z0-9_-]+))", [db](const httplib::Request& request, httplib::Response& response) {
    // The schema declares handle with NOCASE collation, so /@Maker finds a profile stored as
    // "maker".
    const auto maker = db->one("SELECT user_id, handle, display_name FROM api_profiles WHERE handle = ?1",
                               {request.matches[1].str()});
    if (!maker) return not_found(response);
    // A maker with no live public apps still gets a page, which reads "No public apps yet."
    const auto apps = db->query(
        "SELECT title, slug, description FROM api_apps WHERE owner_id = ?1 AND status = 'live' "
        "AND visibility = 'public' ORDER BY created_at DESC",
        {maker->text(0)});
    // Display name "Maker" with handle "maker" gives "Maker (@maker)"; without a display name it
    // is only "@maker".
    const std::string name =
        maker->text(2).empty() ? "@" + maker->text(1) : maker->text(2) + " (@" + maker->text(1) + ")";
    html(response, 200, page(name, app_list(apps)));
  });
  server.Get(R"(/collections/([0-9a-f-]+))", [db](const httplib::Request& request,
                                                  httplib::Response& response) {
    const auto collection =
        db->one("SELECT name FROM api_collections WHERE id = ?1", {request.matches[1].str()});
    if (!collection) return not_found(response);
    // Apps are listed by the rowid of the link rows, which roughly follows the order they were
    // added. Apps that are no longer live and public drop out, while the collection itself still
    // shows.
    const auto apps = db->query(
        "SELECT a.title, a.slug, a.description FROM api_collection_apps c JOIN api_apps a ON a.id = c.app_id "
        "WHERE c.collection_id = ?1 AND a.status = 'live' AND a.visibility = 'public' ORDER BY c.rowid",
        {request.matches[1].str()});
    html(response, 200, page(collection->text(0), app_list(apps)));
  });
  server.Get("/leaderboard", [db](const httplib::Request&, httplib::Response& response) {
    // Rows are ordered by the stored template, so '' (shown as "all templates") sorts first.
    // Within a template the highest finish rate leads, and lower cost breaks ties. For the seeded
    // row of 34 finished out of 40 runs at 6.0 USD, column 3 is 0.85 and column 4 is 0.15.
    const auto rows = db->query(
        "SELECT CASE template WHEN '' THEN 'all templates' ELSE template END, model, runs, "
        "CAST(finished AS REAL) / runs, usd_total / runs FROM api_leaderboard "
        "ORDER BY template, CAST(finished AS REAL) / runs DESC, usd_total / runs");
    std::string table =
        "<table><tr><th>Template</th><th>Model</th><th>Runs</th><th>Finished</th><th>Cost a run</th></tr>";
    for (const Row& row : rows) {
      char numbers[64];
      // One format fills two cells: 0.85 and 0.15 become "85%</td><td>$0.15", where %% prints a
      // literal percent sign.
      std::snprintf(numbers, sizeof numbers, "%.0f%%</td><td>$%.2f", row.real(3) * 100, row.real(4));
      table += "<tr><td>" + html_escape(row.text(0)) + "</td><td>" + html_escape(row.text(1)) + "</td><td>" +
               std::to_string(row.integer(2)) + "</td><td>" + numbers + "</td></tr>";
    }
    html(response, 200, page("Leaderboard", table + "</table>"));
  });
}

}  // namespace hosted::api
