// Teams. An account belongs to at most one team; its role there is owner, admin or member, and owners and
// admins manage the team (invite, withdraw, remove, change roles). Anyone may leave, except the last one who
// manages a team that still has other members: a team is never left without someone to manage it. When the
// owner leaves, the longest-standing admin becomes the owner; when the last member leaves, the team goes.
// Invitations name an e-mail address and wait until an account with that address answers them.

#include <optional>
#include <string>

#include "routes.hpp"
#include "rules.hpp"
#include "sql.hpp"

namespace hosted::api {
namespace {

// Bounds that keep one team's lists readable and its storage small.
inline constexpr std::int64_t kMaxMembers = 200;
inline constexpr std::int64_t kMaxOpenInvitations = 100;

// One account's team as membership_of reads it; manages() is true for the two roles that may
// invite, withdraw, remove and change roles.
struct Membership {
  std::string team_id;
  std::string team_name;
  std::string role;
  bool manages() const { return role == "owner" || role == "admin"; }
};

// Reads the account's team and role by joining its membership row with the team; only the first
// row is read, and no row means the account is in no team.
std::optional<Membership> membership_of(Db* db, const std::string& user_id) {
  Statement select(
      db,
      "SELECT m.team_id, t.name, m.role FROM api_team_members m JOIN api_teams t ON t.id = m.team_id "
      "WHERE m.user_id = ?1");
  select.bind(user_id);
  if (!select.step()) return std::nullopt;
  return Membership{select.text(0), select.text(1), select.text(2)};
}

// Like membership_of, but an account in no team ends the call with 404.
Membership team_of(Db* db, const std::string& user_id) {
  auto membership = membership_of(db, user_id);
  if (!membership) fail(404, "You are not in a team.");
  return *membership;
}

// Adds a 403 for plain members on top of team_of's 404; what finishes the message, so "invite"
// gives "Only the team's owner or an admin can invite."
Membership managed_team_of(Db* db, const std::string& user_id, const std::string& what) {
  Membership membership = team_of(db, user_id);
  if (!membership.manages()) fail(403, "Only the team's owner or an admin can " + what + ".");
  return membership;
}

// Builds the answer most routes return: team is null for an account in no team, otherwise it holds
// the members in seq order and the open invitations in insertion order; invited lists invitations
// from any team addressed to the account's e-mail, and stays empty for an account without one.
Json team_state(Db* db, const Account& account) {
  Json team = nullptr;
  if (const auto membership = membership_of(db, account.id)) {
    Json members = Json::array();
    Statement select_members(
        db, "SELECT user_id, email, role FROM api_team_members WHERE team_id = ?1 ORDER BY seq");
    select_members.bind(membership->team_id);
    while (select_members.step()) {
      members.push_back({{"userId", select_members.text(0)},
                         {"email", select_members.text(1)},
                         {"role", select_members.text(2)}});
    }
    Json invitations = Json::array();
    Statement select_invitations(
        db, "SELECT id, email FROM api_team_invitations WHERE team_id = ?1 ORDER BY rowid");
    select_invitations.bind(membership->team_id);
    while (select_invitations.step()) {
      invitations.push_back({{"id", select_invitations.text(0)}, {"email", select_invitations.text(1)}});
    }
    team = {{"id", membership->team_id},
            {"name", membership->team_name},
            {"role", membership->role},
            {"members", std::move(members)},
            {"invitations", std::move(invitations)}};
  }
  Json invited = Json::array();
  if (!account.email.empty()) {
    Statement select(db,
                     "SELECT i.id, t.name FROM api_team_invitations i JOIN api_teams t ON t.id = i.team_id "
                     "WHERE i.email = ?1 ORDER BY i.rowid");
    // Invitations store lowercased addresses, so the account's e-mail is lowercased to match them.
    select.bind(lower(account.email));
    while (select.step()) invited.push_back({{"id", select.text(0)}, {"teamName", select.text(1)}});
  }
  return Json{{"team", std::move(team)}, {"invited", std::move(invited)}};
}

// Trims the required name before checking it, so "  Studio " is checked and stored as "Studio";
// any problem name_problem reports becomes a 422.
std::string team_name_from(const Json& body) {
  const std::string name = trimmed(required_string(body, "name"));
  if (const auto problem = name_problem(name, kMaxTeamNameChars, "team")) fail(422, *problem);
  return name;
}

// One route both names a new team and renames the caller's: inside a team only a manager may
// rename, and outside one the caller creates the team and becomes its owner.
Reply create_or_rename(const Call& call) {
  const Account& user = call.user();
  const std::string name = team_name_from(call.body());
  if (const auto membership = membership_of(call.db, user.id)) {
    if (!membership->manages()) fail(403, "Only the team's owner or an admin can rename the team.");
    Statement(call.db, "UPDATE api_teams SET name = ?2 WHERE id = ?1").bind(membership->team_id, name).run();
  } else {
    // A team comes into being when someone outside one names it; they own it.
    const std::string id = random_uuid();
    // One timestamp serves as the team's creation time and the owner's join time.
    const auto now = now_ms();
    Statement(call.db, "INSERT INTO api_teams (id, name, created_at) VALUES (?1, ?2, ?3)")
        .bind(id, name, now)
        .run();
    Statement(call.db,
              "INSERT INTO api_team_members (team_id, user_id, email, role, joined_at) VALUES (?1, ?2, ?3, "
              "'owner', ?4)")
        .bind(id, user.id, lower(user.email), now)
        .run();
  }
  return {team_state(call.db, user)};
}

Reply invite(const Call& call) {
  const Account& user = call.user();
  const std::string email = lower(trimmed(required_string(call.body(), "email")));
  if (const auto problem = email_problem(email)) fail(422, *problem);
  const Membership team = managed_team_of(call.db, user.id, "invite");
  // An address already among the members or already invited is refused with 409 rather than stored
  // twice.
  Statement member(call.db, "SELECT 1 FROM api_team_members WHERE team_id = ?1 AND email = ?2");
  if (member.bind(team.team_id, email).step()) fail(409, email + " is already in the team.");
  Statement pending(call.db, "SELECT 1 FROM api_team_invitations WHERE team_id = ?1 AND email = ?2");
  if (pending.bind(team.team_id, email).step()) fail(409, email + " is already invited.");
  // Both limits come from one query: the team's member count and its open-invitation count.
  Statement counts(call.db,
                   "SELECT (SELECT COUNT(*) FROM api_team_members WHERE team_id = ?1), "
                   "(SELECT COUNT(*) FROM api_team_invitations WHERE team_id = ?1)");
  counts.bind(team.team_id).step();
  // A full team sends no invitations; answer checks the same limit again, since members may join
  // between invitation and acceptance.
  if (counts.integer(0) >= kMaxMembers)
    fail(422, "The team has " + std::to_string(kMaxMembers) + " members, the most it can have.");
  if (counts.integer(1) >= kMaxOpenInvitations) {
    fail(422,
         "The team has " + std::to_string(kMaxOpenInvitations) + " open invitations; withdraw some first.");
  }
  const std::string id = random_uuid();
  Statement(call.db,
            "INSERT INTO api_team_invitations (id, team_id, email, invited_by, created_at) VALUES (?1, ?2, "
            "?3, ?4, ?5)")
      .bind(id, team.team_id, email, user.id, now_ms())
      .run();
  // The invitation goes out as an e-mail in the stand-in's outbox, where the account service's mails are.
  const std::string text =
      (user.email.empty() ? std::string("Someone") : user.email) + " invites you to join the team " +
      team.team_name +
      " in Tessary.\n\nSign in to Tessary with this e-mail address and open Settings, Team: "
      "the invitation waits there for you to join or decline.\n";
  // The outbox's created_at is in seconds, now_ms() / 1000, while the team tables keep
  // milliseconds: 5000 ms is stored as 5.
  Statement(call.db,
            "INSERT INTO outbox (to_address, subject, body, link, code, created_at) VALUES (?1, ?2, ?3, '', "
            "'', ?4)")
      .bind(email, "You are invited to join " + team.team_name + " in Tessary", text, now_ms() / 1000)
      .run();
  return {Json{{"id", id}, {"email", email}}};
}

Reply revoke(const Call& call) {
  // The team_id condition confines the delete to the caller's own team, so another team's
  // invitation id removes nothing and gets the same 404 as an unknown one.
  const Membership team = managed_team_of(call.db, call.user().id, "withdraw an invitation");
  const int removed = Statement(call.db, "DELETE FROM api_team_invitations WHERE id = ?1 AND team_id = ?2")
                          .bind(call.param(1), team.team_id)
                          .run();
  if (removed == 0) fail(404, "There is no such invitation in your team.");
  return {Json::object(), 204};
}

// Accepts or declines an invitation addressed to the caller's e-mail; either way the invitation is
// deleted afterwards, and accepting first requires the caller to be in no team and the team to
// have room.
Reply answer(const Call& call) {
  const Account& user = call.user();
  const std::string action = required_string(call.body(), "action");
  if (action != "accept" && action != "decline") fail(400, "action is invalid: say accept or decline.");
  Statement select(call.db, "SELECT team_id FROM api_team_invitations WHERE id = ?1 AND email = ?2");
  select.bind(call.param(1), lower(user.email));
  // Someone else's invitation is as unknown to this account as one that does not exist.
  if (user.email.empty() || !select.step()) fail(404, "There is no such invitation for you.");
  const std::string team_id = select.text(0);
  if (action == "accept") {
    // An account holds at most one membership, so joining needs the current team left first.
    if (membership_of(call.db, user.id)) fail(409, "Leave your team before you join another.");
    Statement members(call.db, "SELECT COUNT(*) FROM api_team_members WHERE team_id = ?1");
    members.bind(team_id).step();
    if (members.integer(0) >= kMaxMembers) fail(409, "That team is full.");
    Statement(call.db,
              "INSERT INTO api_team_members (team_id, user_id, email, role, joined_at) "
              "VALUES (?1, ?2, ?3, 'member', ?4)")
        .bind(team_id, user.id, lower(user.email), now_ms())
        .run();
  }
  // Deleted by id alone: the select above already showed it is addressed to this caller.
  Statement(call.db, "DELETE FROM api_team_invitations WHERE id = ?1").bind(call.param(1)).run();
  return {team_state(call.db, user)};
}

// The account's role within this team, or nullopt when the account is not a member of it.
std::optional<std::string> role_in(Db* db, const std::string& team_id, const std::string& user_id) {
  Statement select(db, "SELECT role FROM api_team_members WHERE team_id = ?1 AND user_id = ?2");
  select.bind(team_id, user_id);
  if (!select.step()) return std::nullopt;
  return select.text(0);
}

// Drops the caller's membership while keeping the team managed: the last member takes the team
// with them, the only manager of a larger team is refused with 409, and a departing owner hands
// ownership to the admin with the lowest seq. Example: owner A, admin B, member C; A leaving
// counts 3 members and 2 managers, so A goes and B becomes owner; were B a member, managers would
// be 1 and A would be refused.
void leave(Db* db, const Membership& team, const std::string& user_id) {
  Statement counts(
      db, "SELECT COUNT(*), SUM(role IN ('owner', 'admin')) FROM api_team_members WHERE team_id = ?1");
  counts.bind(team.team_id);
  counts.step();
  const auto members = counts.integer(0);
  const auto managers = counts.integer(1);
  // A one-member team is removed whole, with its invitations and membership row, whatever the
  // leaver's role.
  if (members == 1) {
    Statement(db, "DELETE FROM api_team_invitations WHERE team_id = ?1").bind(team.team_id).run();
    Statement(db, "DELETE FROM api_team_members WHERE team_id = ?1").bind(team.team_id).run();
    Statement(db, "DELETE FROM api_teams WHERE id = ?1").bind(team.team_id).run();
    return;
  }
  if (team.manages() && managers == 1) {
    fail(409, "Make another member an admin before you leave: the team needs someone to manage it.");
  }
  // Deleting by user id alone is enough because an account joins a second team only after leaving
  // the first.
  Statement(db, "DELETE FROM api_team_members WHERE user_id = ?1").bind(user_id).run();
  // The 409 above means an admin is always left when the owner gets here, so the subquery finds
  // one.
  if (team.role == "owner") {
    Statement(db,
              "UPDATE api_team_members SET role = 'owner' WHERE seq = (SELECT MIN(seq) FROM api_team_members "
              "WHERE team_id = ?1 AND role = 'admin')")
        .bind(team.team_id)
        .run();
  }
}

// The captured id decides the path: one's own id means leaving under leave's rules; another id
// needs a manager, a member of this team and not the owner, so admins can remove each other but
// never the owner.
Reply remove_member(const Call& call) {
  const Account& user = call.user();
  const std::string target = call.param(1);
  const Membership team = team_of(call.db, user.id);
  if (target == user.id) {
    leave(call.db, team, user.id);
  } else {
    if (!team.manages()) fail(403, "Only the team's owner or an admin can remove a member.");
    const auto role = role_in(call.db, team.team_id, target);
    if (!role) fail(404, "That account is not in your team.");
    if (*role == "owner") fail(403, "The team's owner cannot be removed.");
    Statement(call.db, "DELETE FROM api_team_members WHERE user_id = ?1").bind(target).run();
  }
  return {Json::object(), 204};
}

// Sets another member's role to member or admin; the owner role is neither given nor taken here,
// since leave is what moves it, and changing one's own role is refused.
Reply set_role(const Call& call) {
  const Account& user = call.user();
  const std::string target = call.param(1);
  const std::string role = required_string(call.body(), "role");
  if (role != "member" && role != "admin") fail(400, "role is invalid: say member or admin.");
  const Membership team = managed_team_of(call.db, user.id, "change roles");
  if (target == user.id) fail(403, "You cannot change your own role.");
  const auto current = role_in(call.db, team.team_id, target);
  if (!current) fail(404, "That account is not in your team.");
  if (*current == "owner") fail(403, "The owner's role cannot be changed.");
  Statement(call.db, "UPDATE api_team_members SET role = ?2 WHERE user_id = ?1").bind(target, role).run();
  return {Json::object(), 204};
}

}  // namespace

// Every route requires a signed-in account; the bracketed group of each path captures the
// invitation id or user id the handlers read as call.param(1).
void add_team_routes(httplib::Server& server, const ApiContext& context) {
  server.Get("/api/team", route(context, Auth::required,
                                [](const Call& call) { return Reply{team_state(call.db, call.user())}; }));
  server.Post("/api/team", route(context, Auth::required, create_or_rename));
  server.Post("/api/team/invitations", route(context, Auth::required, invite));
  server.Delete(R"(/api/team/invitations/([^/]+))", route(context, Auth::required, revoke));
  server.Post(R"(/api/team/invitations/([^/]+))", route(context, Auth::required, answer));
  server.Delete(R"(/api/team/members/([^/]+))", route(context, Auth::required, remove_member));
  server.Post(R"(/api/team/members/([^/]+))", route(context, Auth::required, set_role));
}

}  // namespace hosted::api
