// The public profile of an account: a handle (optional; unique without regard to case; it names the page
// that lists the account's public apps) and the name shown with them.

#include "routes.hpp"
#include "rules.hpp"
#include "sql.hpp"

namespace hosted::api {
namespace {

Reply get_profile(const Call& call) {
  Statement select(call.db, "SELECT handle, display_name FROM api_profiles WHERE user_id = ?1");
  select.bind(call.user().id);
  if (!select.step()) return {Json{{"handle", ""}, {"displayName", ""}}};
  return {Json{{"handle", select.optional_text(0).value_or("")}, {"displayName", select.text(1)}}};
}

Reply put_profile(const Call& call) {
  const Json body = call.body();
  const std::string handle = trimmed(optional_string(body, "handle").value_or(""));
  const std::string name = trimmed(optional_string(body, "displayName").value_or(""));
  // An empty handle gives the page up; any other must follow the rules.
  if (!handle.empty()) {
    if (const auto problem = handle_problem(handle)) fail(422, *problem);
  }
  if (const auto problem = display_name_problem(name)) fail(422, *problem);
  if (!handle.empty()) {
    Statement taken(call.db, "SELECT 1 FROM api_profiles WHERE handle = ?1 AND user_id <> ?2");
    if (taken.bind(handle, call.user().id).step()) fail(409, "The handle @" + handle + " is taken.");
  }
  Statement(call.db,
            "INSERT INTO api_profiles (user_id, handle, display_name) VALUES (?1, ?2, ?3) "
            "ON CONFLICT (user_id) DO UPDATE SET handle = ?2, display_name = ?3")
      .bind(call.user().id,
            handle.empty() ? std::optional<std::string>() : std::optional<std::string>(handle), name)
      .run();
  return {Json{{"handle", handle}, {"displayName", name}}};
}

}  // namespace

void add_profile_routes(httplib::Server& server, const ApiContext& context) {
  server.Get("/api/profile", route(context, Auth::required, get_profile));
  server.Put("/api/profile", route(context, Auth::required, put_profile));
}

}  // namespace hosted::api
