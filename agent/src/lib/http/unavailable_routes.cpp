/*
 * Lists every operation the client may call, each with its method, path pattern, access rule and a
 * sentence for the user, and fills the router's gaps with routes that answer 501 carrying that
 * sentence. operation_catalogue builds the list once and hands out a reference to it.
 * add_unavailable_routes walks that list and registers a handler only where the router has no
 * route for the same method and pattern at the time of the call, so it has to run after the real
 * groups or it would take their place. The sentences are string_views over string literals, so the
 * handlers can capture them by value and they stay valid for the whole program.
 */
#include "http/unavailable_routes.hpp"

#include "http/api.hpp"

namespace tessary::agent {
namespace {

// One-letter method aliases keep each catalogue row short. A stands for Patch and U for Put, so a
// row's letter is not always the method's initial.
constexpr Method G = Method::Get;
constexpr Method P = Method::Post;
constexpr Method U = Method::Put;
constexpr Method A = Method::Patch;
constexpr Method D = Method::Delete;

// Each sentence is shared by every route of one feature group. Being views over literals, the
// entries and the 501 handlers can hold them for as long as the program runs.
constexpr std::string_view kRuns = "Running the agent is not available in this version of Tessary yet.";
constexpr std::string_view kModels = "Model catalogues are not available in this version of Tessary yet.";
constexpr std::string_view kEngines = "Agent engines are not available in this version of Tessary yet.";
constexpr std::string_view kToolchains =
    "Native engine toolchains are not available in this version of Tessary yet.";
constexpr std::string_view kHeadset =
    "Sending projects to a headset is not available in this version of Tessary yet.";
// Used only for the single test route under /system-one.
constexpr std::string_view kSystemOne = "System One is not available in this version of Tessary yet.";
constexpr std::string_view kPublish = "Publishing is not available in this version of Tessary yet.";
constexpr std::string_view kFork =
    "Making a project from a published app is not available in this version of Tessary yet.";
constexpr std::string_view kPayments = "Payments are not available in this version of Tessary yet.";
constexpr std::string_view kPreview = "The live preview is not available in this version of Tessary yet.";
constexpr std::string_view kBuild = "Building projects is not available in this version of Tessary yet.";
constexpr std::string_view kArms =
    "Comparing agents side by side is not available in this version of Tessary yet.";
constexpr std::string_view kFiles = "Project files are not available in this version of Tessary yet.";
constexpr std::string_view kHistory = "Project history is not available in this version of Tessary yet.";
constexpr std::string_view kAssets = "Project assets are not available in this version of Tessary yet.";
constexpr std::string_view kCaptures = "Captures are not available in this version of Tessary yet.";
// Covers both the per-project cloud routes and the team routes under /cloud/team.
constexpr std::string_view kCloud = "Cloud projects are not available in this version of Tessary yet.";
constexpr std::string_view kGithub = "The GitHub link is not available in this version of Tessary yet.";
constexpr std::string_view kWorlds = "Worlds are not available in this version of Tessary yet.";
constexpr std::string_view kMemory = "The agent's memory is not available in this version of Tessary yet.";
constexpr std::string_view kProviderSignIn =
    "Signing in to model providers is not available in this version of Tessary yet.";
constexpr std::string_view kAccountSignIn =
    "Signing in to your Tessary account is not available in this version of Tessary yet.";
constexpr std::string_view kWallets = "Wallets are not available in this version of Tessary yet.";
constexpr std::string_view kPlugins = "Plugins are not available in this version of Tessary yet.";
constexpr std::string_view kSkills = "Skills are not available in this version of Tessary yet.";
constexpr std::string_view kTokens = "Access tokens are not available in this version of Tessary yet.";
constexpr std::string_view kSetup = "Machine set-up is not available in this version of Tessary yet.";
constexpr std::string_view kCli = "The tess command is not available in this version of Tessary yet.";
constexpr std::string_view kComponents = "Components are not available in this version of Tessary yet.";
constexpr std::string_view kProjects = "Projects are not available in this version of Tessary yet.";
// Reused for several unrelated top-level operations, such as /health, /telemetry, /usage, /places
// and /errors/take, that have no group of their own.
constexpr std::string_view kSettings = "This setting is not available in this version of Tessary yet.";

}  // namespace

// Returns the same list on every call. A function-local static is initialised once, even when the
// first calls are concurrent, and lives until the program exits, so callers may keep the
// reference.
const std::vector<CatalogueEntry>& operation_catalogue() {
  // Rows leave access at its default of Access::Header, except the event-stream row, which also
  // accepts the token from the query. The groups here are only a reading aid;
  // add_unavailable_routes registers rows in this order.
  static const std::vector<CatalogueEntry> entries{
      // Top level.
      {G, "/health", kSettings},
      {U, "/telemetry", kSettings},
      {G, "/models/tessary", kModels},
      {G, "/toolchains", kToolchains},
      {P, "/toolchains/unreal-cpp/install", kToolchains},
      {G, "/headset/devices", kHeadset},
      {P, "/system-one/test", kSystemOne},
      {G, "/usage", kSettings},
      {P, "/projects/{id}/publish", kPublish},
      {P, "/projects/fork", kFork},
      {G, "/engines", kEngines},
      {G, "/models/{provider}", kModels},
      {G, "/payments", kPayments},
      // Projects.
      {G, "/projects", kProjects},
      {G, "/projects/{id}", kProjects},
      {P, "/projects", kProjects},
      {D, "/projects/{id}", kProjects},
      {P, "/projects/{id}/install", kProjects},
      {G, "/projects/{id}/files", kFiles},
      {G, "/projects/{id}/file", kFiles},
      {U, "/projects/{id}/file", kFiles},
      {P, "/projects/{id}/preview", kPreview},
      {D, "/projects/{id}/preview", kPreview},
      {P, "/projects/{id}/open-editor", kPreview},
      {P, "/projects/{id}/build", kBuild},
      {G, "/projects/{id}/build", kBuild},
      {P, "/projects/{id}/capture", kPreview},
      {P, "/projects/{id}/fanout", kArms},
      {G, "/projects/{id}/arms", kArms},
      {P, "/projects/{id}/arms/{armId}/adopt", kArms},
      {D, "/projects/{id}/arms/{armId}", kArms},
      {G, "/projects/{id}/headset", kHeadset},
      {P, "/projects/{id}/headset/lan", kHeadset},
      {D, "/projects/{id}/headset/lan", kHeadset},
      {P, "/projects/{id}/headset/usb", kHeadset},
      {D, "/projects/{id}/headset/usb", kHeadset},
      {G, "/projects/{id}/history", kHistory},
      {G, "/projects/{id}/history/{version}", kHistory},
      {P, "/projects/{id}/history/{version}/restore", kHistory},
      // Assets and captures.
      {G, "/projects/{id}/assets", kAssets},
      {G, "/projects/{id}/raw", kAssets},
      {P, "/projects/{id}/assets", kAssets},
      {G, "/projects/{id}/captures", kCaptures},
      {P, "/projects/{id}/captures", kCaptures},
      {G, "/projects/{id}/captures/{name}", kCaptures},
      {D, "/projects/{id}/captures/{name}", kCaptures},
      {G, "/projects/{id}/cover", kCaptures},
      {P, "/projects/{id}/cover", kCaptures},
      {P, "/projects/{id}/preview-tools", kPreview},
      // Runs; the event stream is opened by the browser, which cannot send headers.
      {P, "/runs", kRuns},
      {G, "/runs", kRuns},
      {G, "/runs/{id}", kRuns},
      {P, "/runs/{id}/approve", kRuns},
      {P, "/runs/{id}/steer", kRuns},
      {P, "/runs/{id}/cancel", kRuns},
      {P, "/runs/{id}/revert", kRuns},
      {P, "/runs/{id}/xr/{attempt}/accept", kRuns},
      {G, "/runs/{id}/smoke/{attempt}", kRuns},
      {G, "/runs/{id}/telemetry", kRuns},
      {P, "/runs/{id}/feedback", kRuns},
      {G, "/runs/{id}/events", kRuns, Access::HeaderOrQuery},
      // Cloud.
      {G, "/projects/{id}/cloud", kCloud},
      {P, "/projects/{id}/cloud", kCloud},
      {P, "/projects/{id}/cloud/update", kCloud},
      {P, "/projects/{id}/cloud/share", kCloud},
      {P, "/projects/{id}/cloud/leave", kCloud},
      {P, "/cloud/team", kCloud},
      {P, "/cloud/team/{ref}/join", kCloud},
      {P, "/projects/{id}/cloud/status", kCloud},
      {P, "/projects/{id}/cloud/return", kCloud},
      {P, "/projects/{id}/cloud/pause", kCloud},
      {P, "/projects/{id}/cloud/resume", kCloud},
      {P, "/projects/{id}/cloud/restore", kCloud},
      // GitHub and worlds.
      {P, "/github/signin", kGithub},
      {G, "/github/signin/{signInId}", kGithub},
      {P, "/github/whoami", kGithub},
      {P, "/projects/{id}/github", kGithub},
      {P, "/projects/{id}/github/push", kGithub},
      {D, "/projects/{id}/github", kGithub},
      {G, "/projects/{id}/worlds", kWorlds},
      {P, "/projects/{id}/worlds", kWorlds},
      {D, "/projects/{id}/worlds/{worldId}", kWorlds},
      // Memory.
      {G, "/memory", kMemory},
      {P, "/memory", kMemory},
      {P, "/memory/consolidate", kMemory},
      {D, "/memory/{scope}/{itemId}", kMemory},
      {A, "/memory/{scope}/{itemId}", kMemory},
      // Sign-ins relayed for model providers, the Tessary account and outside engines.
      {G, "/auth/{provider}", kProviderSignIn},
      {P, "/auth/{provider}/login", kProviderSignIn},
      {P, "/auth/{provider}/code", kProviderSignIn},
      {P, "/auth/{provider}/cancel", kProviderSignIn},
      {P, "/auth/{provider}/logout", kProviderSignIn},
      {P, "/account/signin/start", kAccountSignIn},
      {G, "/account/signin/result", kAccountSignIn},
      {P, "/account/signin/cancel", kAccountSignIn},
      {P, "/engines/{engine}/login", kEngines},
      {P, "/engines/{engine}/login/code", kEngines},
      {P, "/engines/{engine}/cancel", kEngines},
      {P, "/engines/{engine}/logout", kEngines},
      {P, "/engines/{engine}/install", kEngines},
      // Wallets.
      {G, "/routstr/nodes", kWallets},
      {P, "/routstr/node", kWallets},
      {G, "/models/routstr", kWallets},
      {P, "/routstr/invoice", kWallets},
      {P, "/routstr/invoice/status", kWallets},
      {P, "/routstr/balance", kWallets},
      {P, "/routstr/withdraw", kWallets},
      {P, "/venice/balance", kWallets},
      {P, "/venice/wallet", kWallets},
      {P, "/venice/wallet/status", kWallets},
      {P, "/venice/wallet/top-up", kWallets},
      // Extensions and machine set-up.
      {G, "/plugins", kPlugins},
      {P, "/plugins", kPlugins},
      {U, "/plugins/{name}", kPlugins},
      {D, "/plugins/{name}", kPlugins},
      {P, "/plugins/{name}/test", kPlugins},
      {G, "/skills", kSkills},
      {P, "/skills", kSkills},
      {D, "/skills/{name}", kSkills},
      {U, "/skills/{name}", kSkills},
      {G, "/projects/{id}/skills", kSkills},
      {U, "/projects/{id}/skills/{name}", kSkills},
      {G, "/tokens", kTokens},
      {P, "/tokens", kTokens},
      {D, "/tokens/{tokenId}", kTokens},
      {G, "/places", kSettings},
      {U, "/places", kSettings},
      {G, "/setup", kSetup},
      {U, "/setup", kSetup},
      {G, "/cli", kCli},
      {P, "/cli/install", kCli},
      {G, "/components", kComponents},
      {U, "/components", kComponents},
      {P, "/components/browser/install", kComponents},
      {P, "/errors/take", kSettings},
  };
  // The reference points into the static vector, so every caller iterates the same entries in the
  // same order.
  return entries;
}

// Walks the catalogue in order. For each entry whose method and pattern the router does not
// already have, it adds a handler that always replies 501 with that entry's sentence. The handler
// keeps the entry's access rule, so a placeholder asks for the token the same way the catalogue
// says the operation does. With a router that has no real groups, every row becomes a 501 route.
void add_unavailable_routes(Router& router) {
  for (const CatalogueEntry& entry : operation_catalogue()) {
    // This checks the exact method and pattern pair. If a real group already registered GET
    // /health, that row adds nothing, while a real route registered after this call would meet the
    // placeholder already in place.
    if (router.has(entry.method, entry.pattern)) continue;
    // Only the view is captured, not the entry. It points at a literal, so the handler stays valid
    // after the loop ends.
    const std::string_view sentence = entry.unavailable;
    // The handler ignores the request entirely, so the ids in the path and any body have no effect
    // on the answer. Every call of one operation gets the same status and sentence.
    router.add(
        entry.method, entry.pattern,
        [sentence](const RouteRequest&, HttpResponse& res) { reply_error(res, 501, sentence); },
        entry.access);
  }
}

}  // namespace tessary::agent
