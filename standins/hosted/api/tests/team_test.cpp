/*
 * Team management over HTTP: creating and renaming a team, e-mail invitations, role changes,
 * removals and what happens when managers leave. The Teams fixture builds each team through the
 * public routes, so creating, inviting, accepting and promoting already run before any test body.
 * TeamRoles reuses that fixture with a table of actor, action and target, and checks both the
 * status and the team afterwards. Roles are owner, admin and member. Members lacking a right get
 * 403, while someone outside the team gets 404.
 */
#include <string>
#include <vector>

#include "api_fixture.hpp"

namespace hosted::api::testing {
namespace {

class Teams : public ApiFixture {
 protected:
  // A team of three: owner, an admin and a member, all joined through invitations.
  void SetUp() override {
    owner = sign_in("owner@example.com");
    admin = sign_in("admin@example.com");
    member = sign_in("member@example.com");
    // Creating the team answers 200, and the creator becomes its owner. The admin joins as a plain
    // member and is promoted afterwards by the owner.
    ASSERT_EQ(post("/api/team", {{"name", "Studio"}}, owner.token).status, 200);
    join(admin);
    join(member);
    ASSERT_EQ(post("/api/team/members/" + admin.id, {{"role", "admin"}}, owner.token).status, 204);
  }

  // Invites the user by e-mail, reads their pending invitation from their own team view, and
  // accepts it by id. The size check assumes no other invitation is pending for them.
  void join(const User& user) {
    ASSERT_EQ(post("/api/team/invitations", {{"email", user.email}}, owner.token).status, 200);
    const Answer team = get("/api/team", user.token);
    ASSERT_EQ(team.body["invited"].size(), 1u) << team.text;
    const std::string id = team.body["invited"][0]["id"];
    ASSERT_EQ(post("/api/team/invitations/" + id, {{"action", "accept"}}, user.token).status, 200);
  }

  // Reads roles through the owner's view. Returns an empty string when the user is not a member.
  std::string role_of(const User& user) {
    const Answer team = get("/api/team", owner.token);
    for (const Json& row : team.body["team"]["members"]) {
      if (row["userId"] == user.id) return row["role"];
    }
    return "";
  }

  // Any name other than "owner" or "admin", including the empty target of the invite cases, maps
  // to the member.
  const User& by_name(const std::string& name) {
    return name == "owner" ? owner : name == "admin" ? admin : member;
  }

  User owner, admin, member;
};

TEST_F(Teams, ShowTheTeamWithRolesAndEachPersonsOwnRole) {
  const Answer seen = get("/api/team", member.token);
  ASSERT_EQ(seen.status, 200);
  EXPECT_EQ(seen.body["team"]["name"], "Studio");
  EXPECT_EQ(seen.body["team"]["role"], "member");
  const Json& members = seen.body["team"]["members"];
  ASSERT_EQ(members.size(), 3u);
  // Members are listed owner first, then admin, then member, matching the order they joined in.
  EXPECT_EQ(members[0]["email"], "owner@example.com");
  EXPECT_EQ(members[0]["role"], "owner");
  EXPECT_EQ(members[1]["role"], "admin");
  EXPECT_EQ(members[2]["role"], "member");
  EXPECT_EQ(seen.body["invited"], Json::array());

  // A signed-in account outside any team gets a null team and an empty invited list, not an error.
  const Answer outsider = get("/api/team", sign_in("out@example.com").token);
  EXPECT_EQ(outsider.body["team"], nullptr);
  EXPECT_EQ(outsider.body["invited"], Json::array());
}

// One row of the role table, with the expected status of the action.
struct RoleCase {
  std::string actor;
  std::string action;  // invite, admin, member (set that role), remove
  std::string target;
  int status;
};

// Each case runs on a fresh team of owner, admin and member.
class TeamRoles : public Teams, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(TeamRoles, AllowOnlyWhatTheActorsRolePermits) {
  const RoleCase& c = GetParam();
  const User& actor = by_name(c.actor);
  // Filled by exactly one of the three branches below: invite, remove, or setting the action as a
  // role.
  Answer answer;
  if (c.action == "invite") {
    answer = post("/api/team/invitations", {{"email", "new@example.com"}}, actor.token);
  } else if (c.action == "remove") {
    answer = del("/api/team/members/" + by_name(c.target).id, actor.token);
  } else {
    answer = post("/api/team/members/" + by_name(c.target).id, {{"role", c.action}}, actor.token);
  }
  EXPECT_EQ(answer.status, c.status) << answer.text;
  // Any refused action must also explain itself in a non-empty error.
  if (answer.status >= 400) {
    EXPECT_FALSE(answer.error().empty());
  }

  const Answer team = get("/api/team", owner.token);
  if (c.action == "invite") {
    // Each case starts on a fresh team with no invitations, so the list holds one entry only when
    // the invite was accepted.
    EXPECT_EQ(team.body["team"]["invitations"].size(), c.status == 200 ? 1u : 0u);
  } else if (c.action == "remove") {
    // A removal that succeeded leaves 2 of the 3 members.
    EXPECT_EQ(team.body["team"]["members"].size(), c.status == 204 ? 2u : 3u);
  } else if (c.status == 204) {
    EXPECT_EQ(role_of(by_name(c.target)), c.action);
  }
}

// The last row shows that a member may remove themselves. An admin may promote the member but is
// refused on the owner and on the admin row, which is itself.
INSTANTIATE_TEST_SUITE_P(
    Table, TeamRoles,
    ::testing::Values(RoleCase{"member", "invite", "", 403}, RoleCase{"admin", "invite", "", 200},
                      RoleCase{"owner", "invite", "", 200}, RoleCase{"member", "admin", "member", 403},
                      RoleCase{"admin", "admin", "member", 204}, RoleCase{"admin", "member", "owner", 403},
                      RoleCase{"admin", "member", "admin", 403}, RoleCase{"owner", "member", "admin", 204},
                      RoleCase{"member", "remove", "admin", 403}, RoleCase{"admin", "remove", "member", 204},
                      RoleCase{"admin", "remove", "owner", 403}, RoleCase{"owner", "remove", "admin", 204},
                      RoleCase{"member", "remove", "member", 204}),
    [](const auto& info) {
      // Builds names such as "admin_remove_member", using "someone" for the invite rows, which
      // have no target. Only letters and underscores appear, so each name is distinct and valid.
      return info.param.actor + "_" + info.param.action + "_" +
             (info.param.target.empty() ? "someone" : info.param.target);
    });

TEST_F(Teams, InvitationWaitsForTheAccountWithThatEmailAndCanBeDeclinedOrWithdrawn) {
  // The address has spaces and capitals. It is stored trimmed and lowercased, as the outbox query
  // and the listing below show.
  ASSERT_EQ(post("/api/team/invitations", {{"email", " Later@Example.com "}}, admin.token).status, 200);
  // An e-mail tells the address what to do.
  const Answer mails = get("/standin/outbox.json?to=later@example.com");
  ASSERT_EQ(mails.body.size(), 1u) << mails.text;
  EXPECT_NE(mails.body[0]["subject"].get<std::string>().find("Studio"), std::string::npos);
  // Listed for the team, and for the invited address, which signs in only now.
  EXPECT_EQ(get("/api/team", owner.token).body["team"]["invitations"][0]["email"], "later@example.com");
  // The invitation was made before this account existed and still shows up once it signs in.
  const User later = sign_in("later@example.com");
  const Answer mine = get("/api/team", later.token);
  ASSERT_EQ(mine.body["invited"].size(), 1u);
  EXPECT_EQ(mine.body["invited"][0]["teamName"], "Studio");
  const std::string id = mine.body["invited"][0]["id"];

  // Nobody else can answer it, and a second invitation to the same address is refused.
  EXPECT_EQ(
      post("/api/team/invitations/" + id, {{"action", "accept"}}, sign_in("x@example.com").token).status,
      404);
  // Both a second pending invitation and an invitation to a current member get 409.
  EXPECT_EQ(post("/api/team/invitations", {{"email", "later@example.com"}}, owner.token).status, 409);
  EXPECT_EQ(post("/api/team/invitations", {{"email", member.email}}, owner.token).status, 409);
  // An action other than accept or decline gets 400 and leaves the invitation pending.
  EXPECT_EQ(post("/api/team/invitations/" + id, {{"action", "maybe"}}, later.token).status, 400);

  // Declining answers 200 and removes the invitation from both the invited account's view and the
  // team's view.
  ASSERT_EQ(post("/api/team/invitations/" + id, {{"action", "decline"}}, later.token).status, 200);
  EXPECT_EQ(get("/api/team", later.token).body["invited"], Json::array());
  EXPECT_EQ(get("/api/team", owner.token).body["team"]["invitations"], Json::array());
  EXPECT_EQ(get("/api/team", later.token).body["team"], nullptr);

  // Withdrawn before it is answered: the address no longer sees it.
  ASSERT_EQ(post("/api/team/invitations", {{"email", later.email}}, owner.token).status, 200);
  const std::string again = get("/api/team", owner.token).body["team"]["invitations"][0]["id"];
  // A member cannot withdraw an invitation (403), but the owner can (204).
  EXPECT_EQ(del("/api/team/invitations/" + again, member.token).status, 403);
  EXPECT_EQ(del("/api/team/invitations/" + again, owner.token).status, 204);
  EXPECT_EQ(get("/api/team", later.token).body["invited"], Json::array());
  // Once withdrawn, the invitation is gone for its address too: accepting it gives 404.
  EXPECT_EQ(post("/api/team/invitations/" + again, {{"action", "accept"}}, later.token).status, 404);
}

TEST_F(Teams, SomeoneInATeamCannotJoinAnother) {
  const User other = sign_in("other@example.com");
  ASSERT_EQ(post("/api/team", {{"name", "Elsewhere"}}, other.token).status, 200);
  ASSERT_EQ(post("/api/team/invitations", {{"email", member.email}}, other.token).status, 200);
  const std::string id = get("/api/team", member.token).body["invited"][0]["id"];
  const Answer refused = post("/api/team/invitations/" + id, {{"action", "accept"}}, member.token);
  // Accepting while already in a team gets 409, and the member stays in Studio.
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(get("/api/team", member.token).body["team"]["name"], "Studio");
}

TEST_F(Teams, TheLastOneWhoManagesCannotLeaveOthersBehind) {
  // Owner and admin both manage: the admin leaves, then the owner is the last one and must stay.
  ASSERT_EQ(del("/api/team/members/" + admin.id, admin.token).status, 204);
  // With no admin left, the owner's leaving is refused with 409, and the message mentions admin.
  const Answer refused = del("/api/team/members/" + owner.id, owner.token);
  EXPECT_EQ(refused.status, 409);
  EXPECT_NE(refused.error().find("admin"), std::string::npos) << refused.error();
  EXPECT_EQ(get("/api/team", owner.token).body["team"]["members"].size(), 2u);

  // With another admin the owner may go, and that admin takes the team over.
  ASSERT_EQ(post("/api/team/members/" + member.id, {{"role", "admin"}}, owner.token).status, 204);
  // Once the member is promoted, the owner may leave, and the remaining admin becomes owner.
  ASSERT_EQ(del("/api/team/members/" + owner.id, owner.token).status, 204);
  EXPECT_EQ(get("/api/team", member.token).body["team"]["role"], "owner");
  EXPECT_EQ(get("/api/team", owner.token).body["team"], nullptr);

  // The last member leaving ends the team.
  ASSERT_EQ(del("/api/team/members/" + member.id, member.token).status, 204);
  // After the last member leaves, there is no team left to show.
  EXPECT_EQ(get("/api/team", member.token).body["team"], nullptr);
}

TEST_F(Teams, RefuseBadNamesRolesAndStrangers) {
  EXPECT_EQ(post("/api/team", {{"name", "   "}}, owner.token).status, 422);
  EXPECT_EQ(post("/api/team", {{"name", "Renamed"}}, member.token).status, 403);
  EXPECT_EQ(post("/api/team", {{"name", "Renamed"}}, admin.token).status, 200);
  EXPECT_EQ(get("/api/team", member.token).body["team"]["name"], "Renamed");
  // Setting the owner role directly is refused with 400, as an unknown role, rather than with a
  // permission error.
  EXPECT_EQ(post("/api/team/members/" + member.id, {{"role", "owner"}}, owner.token).status, 400);
  EXPECT_EQ(post("/api/team/invitations", {{"email", "not-an-address"}}, owner.token).status, 422);
  const User stranger = sign_in("stranger@example.com");
  // A stranger removing a member gets 404, the same as for a team they cannot see.
  EXPECT_EQ(del("/api/team/members/" + member.id, stranger.token).status, 404);
  EXPECT_EQ(get("/api/team").status, 401);
  EXPECT_EQ(post("/api/team/invitations", {{"email", "a@example.com"}}).status, 401);
}

}  // namespace
}  // namespace hosted::api::testing
