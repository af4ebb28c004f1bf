#pragma once

// Published apps as the API shows them, shared by the owner's routes and the community listing. An app's
// address is a page of the stand-in (`/a/{slug}/`), its page on the hosted site is `/apps/{slug}`, and a
// custom domain must point (CNAME) at `{slug}.` + kDomainTargetSuffix.

#include <optional>
#include <string>

#include "api_http.hpp"
#include "sql.hpp"

namespace hosted::api {

inline constexpr const char* kDomainTargetSuffix = "sites.tessary.test";

struct AppRow {
  std::string id;
  std::string owner_id;
  std::string title;
  std::string description;
  std::string slug;
  std::string status;
  std::string visibility;
  bool forkable = true;
  std::int64_t bytes = 0;
  std::optional<std::string> cover;
  std::optional<std::string> category;
  Json tags = Json::array();
  Json stores = Json::object();
  std::optional<std::int64_t> build_bytes;
  std::optional<std::string> private_key;
  std::int64_t views = 0;
  std::int64_t visits_this_month = 0;
  std::int64_t created_at = 0;
};

std::optional<AppRow> find_app(Db* db, const std::string& id);
std::optional<AppRow> find_app_by_slug(Db* db, const std::string& slug);
// The app `id` if the signed-in account owns it: 404 when there is none, 403 when it is someone else's.
AppRow owned_app(const Call& call, const std::string& id);

std::string app_address(const httplib::Request& request, const std::string& slug);
std::string domain_target(const std::string& slug);
// The owner's view of an app; `visits` is the month's total over all the owner's apps.
Json owner_view(const Call& call, const AppRow& app, std::int64_t visits);

}  // namespace hosted::api
