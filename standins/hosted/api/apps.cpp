/*
 * Reads published apps from the api_apps table into AppRow values and shapes them for responses.
 * find_app and find_app_by_slug share one select over the fixed column list. read_row maps each
 * column by position, so kColumns and read_row must change together. owned_app adds the signed-in
 * owner check on top of find_app, and owner_view adds the custom domain and address to a row
 * already read.
 */
#include "apps.hpp"

#include "sql.hpp"

namespace hosted::api {
namespace {

// Column order here is the index order read_row uses: id is 0, tags 11, created_at 17.
constexpr const char* kColumns =
    "id, owner_id, title, description, slug, status, visibility, forkable, bytes, cover, category, tags, "
    "stores, "
    "build_bytes, private_key, views, visits_this_month, created_at";

AppRow read_row(const Statement& row) {
  AppRow app;
  app.id = row.text(0);
  app.owner_id = row.text(1);
  app.title = row.text(2);
  app.description = row.text(3);
  app.slug = row.text(4);
  app.status = row.text(5);
  app.visibility = row.text(6);
  app.forkable = row.integer(7) != 0;
  app.bytes = row.integer(8);
  app.cover = row.optional_text(9);
  app.category = row.optional_text(10);
  // Parsing without exceptions yields a discarded value on malformed text, which is not an array,
  // so bad or non-list tags become an empty list; stores likewise becomes an empty object.
  app.tags = Json::parse(row.text(11), nullptr, false);
  if (!app.tags.is_array()) app.tags = Json::array();
  app.stores = Json::parse(row.text(12), nullptr, false);
  if (!app.stores.is_object()) app.stores = Json::object();
  app.build_bytes = row.optional_integer(13);
  app.private_key = row.optional_text(14);
  app.views = row.integer(15);
  app.visits_this_month = row.integer(16);
  app.created_at = row.integer(17);
  return app;
}

std::optional<AppRow> find_by(Db* db, const std::string& where, const std::string& value) {
  // Only the callers' fixed column names are pasted into the statement; the looked-up value is
  // always bound as ?1, and only the first matching row is read.
  Statement select(db, std::string("SELECT ") + kColumns + " FROM api_apps WHERE " + where + " = ?1");
  select.bind(value);
  if (!select.step()) return std::nullopt;
  return read_row(select);
}

}  // namespace

std::optional<AppRow> find_app(Db* db, const std::string& id) {
  return find_by(db, "id", id);
}
std::optional<AppRow> find_app_by_slug(Db* db, const std::string& slug) {
  return find_by(db, "slug", slug);
}

AppRow owned_app(const Call& call, const std::string& id) {
  auto app = find_app(call.db, id);
  if (!app) fail(404, "There is no such app.");
  if (app->owner_id != call.user().id) fail(403, "That app is not yours.");
  return *app;
}

std::string app_address(const httplib::Request& request, const std::string& slug) {
  return ApiContext::base_url(request) + "/a/" + slug + "/";
}

std::string domain_target(const std::string& slug) {
  return slug + "." + kDomainTargetSuffix;
}

Json owner_view(const Call& call, const AppRow& app, std::int64_t visits) {
  Statement domain(call.db, "SELECT domain FROM api_app_domains WHERE app_id = ?1");
  domain.bind(app.id);
  // Only the first domain row is used; with none the field is null.
  const Json custom_domain = domain.step() ? Json(domain.text(0)) : Json(nullptr);
  Json view{{"id", app.id},
            {"title", app.title},
            {"description", app.description},
            {"slug", app.slug},
            {"status", app.status},
            {"visibility", app.visibility},
            {"forkable", app.forkable},
            {"bytes", app.bytes},
            {"address", app_address(call.request, app.slug)},
            {"visitsThisMonth", visits},
            {"customDomain", custom_domain},
            {"category", app.category ? Json(*app.category) : Json(nullptr)},
            {"tags", app.tags},
            {"stores", app.stores}};
  if (app.build_bytes) view["build"] = {{"bytes", *app.build_bytes}};
  return view;
}

}  // namespace hosted::api
