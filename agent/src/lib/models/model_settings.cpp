/*
 * Serves the setup record, provider model lists and engine readiness through the routes that
 * add_model_settings_routes registers. One ModelSettings, shared by every handler, holds the setup
 * file path and two caches, each behind its own mutex. PUT /setup rebuilds a record from the body
 * with setup_record, so only checked members reach disk, then writes it atomically; GET reads it
 * back. Model lists come from llm::list_models at the endpoint model_list_endpoint builds and are
 * cached per provider, base address and key use. Engine checks are cached and made again when the
 * engine flows' generation moves.
 */
#include "models/model_settings.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "http/api.hpp"
#include "http/json_body.hpp"
#include "llm/model_client.hpp"
#include "models/cli_engines.hpp"
#include "models/engine_flows.hpp"
#include "models/provider_keys.hpp"
#include "process/command_runner.hpp"
#include "util/atomic_file.hpp"
#include "util/json_depth.hpp"

namespace tessary::agent::runs {

namespace {

using Clock = std::chrono::steady_clock;
// A cached model list older than this is fetched again on the next request, even without
// refresh=1.
constexpr auto kModelListFresh = std::chrono::minutes(10);
// Engine checks older than this are made again, because an install or PATH change outside the
// flows leaves the generation unchanged.
constexpr auto kEnginesFresh = std::chrono::seconds(30);
// Upper bound on each text member read by setup_text; a longer value rejects the whole PUT instead
// of being cut.
constexpr std::size_t kMaxSetupText = 512;

// Shared by all route handlers through one shared_ptr. Each mutex guards the members declared
// after it, up to the next mutex.
struct ModelSettings {
  std::filesystem::path setup_file;
  std::mutex setup_mutex;

  // One fetched list; `at` is the steady-clock time of the fetch, compared against
  // kModelListFresh.
  struct CachedList {
    Clock::time_point at;
    Json models;
  };
  std::mutex models_mutex;
  // Keyed by the slot the /models handler builds from provider, base URL and key presence, so a
  // list fetched with a key is never served to a keyless request.
  std::map<std::string, CachedList> model_lists;

  std::mutex engines_mutex;
  // Empty until the first /engines request, which forces the first round of checks.
  std::optional<Clock::time_point> engines_at;
  unsigned long long engines_generation = 0;  // of the flows, when the checks were made
  Json engines;
};

// Callers hold setup_mutex. A missing file and content that is not a JSON object both give an
// empty object, so GET /setup answers {} in either case.
Json read_setup(const ModelSettings& settings) {
  const auto text = read_file(settings.setup_file);
  if (!text) return Json::object();
  Json record = parse_json(*text);
  if (!record.is_object()) {
    spdlog::warn("the setup record in {} is damaged; it counts as not written", settings.setup_file.string());
    return Json::object();
  }
  return record;
}

// Absent or null gives "" unless `required`. `where` is put before the key in messages: "account."
// with "provider" reads "account.provider".
std::string setup_text(const Json& object, const char* key, const std::string& where, bool required) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    if (required) throw Error(ErrorKind::invalid, "The setup record's " + where + key + " is missing.");
    return {};
  }
  if (!found->is_string())
    throw Error(ErrorKind::invalid, "The setup record's " + where + key + " must be a text.");
  std::string text = found->get<std::string>();
  if (text.size() > kMaxSetupText)
    throw Error(ErrorKind::invalid, "The setup record's " + where + key + " is too long.");
  return text;
}

// The only engine ids accepted, both for `engine` and as keys of `models`.
bool known_engine(const std::string& engine) {
  return engine == "pi" || engine == "claude-code" || engine == "codex";
}

// The record to store from a PUT body: only the members the record has.
Json setup_record(const Json& body) {
  Json record = Json::object();
  std::string by = setup_text(body, "by", "", false);
  // An explicit empty `by` also becomes "app", just like an absent one.
  record["by"] = by.empty() ? "app" : by;
  std::string engine = setup_text(body, "engine", "", false);
  // An omitted engine means the built-in pi engine.
  if (engine.empty()) engine = "pi";
  if (!known_engine(engine))
    throw Error(ErrorKind::invalid, "Unknown engine \"" + engine + "\": choose pi, claude-code or codex.");
  record["engine"] = engine;

  Json models = Json::object();
  if (const auto found = body.find("models"); found != body.end() && !found->is_null()) {
    if (!found->is_object())
      throw Error(ErrorKind::invalid, "The setup record's models must be an object of engine → model.");
    for (const auto& [name, model] : found->items()) {
      if (!known_engine(name))
        throw Error(ErrorKind::invalid, "Unknown engine \"" + name + "\" in the setup record's models.");
      // Null entries are dropped, so {"codex": null} leaves codex out of the stored models.
      if (model.is_null()) continue;
      if (!model.is_string()) throw Error(ErrorKind::invalid, "The model of " + name + " must be a text.");
      models[name] = model;
    }
  }
  record["models"] = models;

  if (const auto found = body.find("account"); found != body.end() && !found->is_null()) {
    if (!found->is_object()) throw Error(ErrorKind::invalid, "The setup record's account must be an object.");
    Json account = Json::object();
    account["provider"] = setup_text(*found, "provider", "account.", true);
    // modelId is stored as "" when absent, while baseUrl is stored only when it is non-empty.
    account["modelId"] = setup_text(*found, "modelId", "account.", false);
    if (const std::string base = setup_text(*found, "baseUrl", "account.", false); !base.empty()) {
      account["baseUrl"] = base;
    }
    record["account"] = account;
  }
  // Stamped with wall-clock milliseconds on every PUT; any updatedAt in the body is ignored.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  record["updatedAt"] = now;
  return record;
}

// Where to ask for a provider's models.
llm::Endpoint model_list_endpoint(const std::string& provider, const RouteRequest& req,
                                  ModelSettings& settings) {
  // The wallet variant is looked up as its base provider id, but the key lookup below still uses
  // the name as given.
  std::string id = provider == "venice-wallet" ? "venice" : provider;
  std::string base;
  if (provider == "custom") {
    // A non-empty baseUrl query wins; the stored address is used only when the stored account's
    // provider is also custom.
    if (const auto given = req.query("baseUrl"); given && !given->empty()) {
      base = *given;
    } else {
      // Same lock as the setup routes, so this read never overlaps a PUT's write.
      std::lock_guard lock(settings.setup_mutex);
      const Json setup = read_setup(settings);
      if (setup.contains("account") && setup["account"].value("provider", "") == "custom") {
        base = setup["account"].value("baseUrl", "");
      }
    }
    if (base.empty()) {
      throw Error(ErrorKind::invalid,
                  "A custom provider needs the address of its endpoint: add it to the account in "
                  "Settings → AI for the agent.");
    }
  }
  try {
    // A ModelError while building the endpoint is reported as not_found rather than as an upstream
    // failure.
    llm::Endpoint endpoint = llm::endpoint_for(id, "", base);
    // The key is looked up by provider and base address, as a run remembered it; without one, the
    // endpoint keeps whatever key endpoint_for gave it.
    if (auto key = provider_key(provider, base)) endpoint.key = std::move(*key);
    return endpoint;
  } catch (const llm::ModelError& error) {
    throw Error(ErrorKind::not_found, error.what());
  }
}

// pi comes first with a fixed ready status; the command-line engines follow in cli_engines()
// order, each checked by cli_engine_record.
Json engine_list(const std::filesystem::path& state_dir) {
  Json list = Json::array();
  list.push_back({{"id", "pi"},
                  {"label", "Tessary agent"},
                  {"status", "ready"},
                  {"checks", Json::array({{{"code", "pi_ready"}, {"level", "ok"}, {"message", "built in"}}})},
                  {"models", Json::array()}});
  for (const auto& engine : cli_engines()) list.push_back(cli_engine_record(engine, state_dir));
  return list;
}

}  // namespace

void add_model_settings_routes(Router& router, const std::filesystem::path& state_dir) {
  auto settings = std::make_shared<ModelSettings>();
  // Shared with the engine flow routes, so an install or sign-in started there shows up in
  // /engines and bumps the generation checked there.
  auto flows = std::make_shared<EngineFlows>(state_dir);
  add_engine_flow_routes(router, flows);
  settings->setup_file = state_dir / "setup.json";

  router.get("/setup", [settings](const RouteRequest&, HttpResponse& res) {
    std::lock_guard lock(settings->setup_mutex);
    reply_json(res, read_setup(*settings));
  });

  router.put("/setup", [settings](const RouteRequest& req, HttpResponse& res) {
    const JsonBody body(req.http);
    // The body is checked before the lock is taken, so an invalid body throws without blocking
    // other setup requests and without writing anything.
    const Json record = setup_record(body.json());
    std::lock_guard lock(settings->setup_mutex);
    // Two-space indented with a trailing newline; the reply is the record as built, including its
    // new updatedAt.
    write_file_atomically(settings->setup_file, record.dump(2) + "\n");
    reply_json(res, record);
  });

  router.get("/models/{provider}", [settings](const RouteRequest& req, HttpResponse& res) {
    const std::string& provider = req.param("provider");
    if (provider == "openai-codex") {
      // A ChatGPT sign-in has no model list to ask; the account keeps the model it was given.
      reply_json(res, Json{{"provider", provider}, {"models", Json::array()}});
      return;
    }
    const llm::Endpoint endpoint = model_list_endpoint(provider, req, *settings);
    // For example provider "custom", base "B" and a key give "custom\nB\nkeyed".
    const std::string slot =
        provider + "\n" + endpoint.base_url + "\n" + (endpoint.key.empty() ? "" : "keyed");
    const bool refresh = req.query("refresh").value_or("") == "1";
    {
      std::lock_guard lock(settings->models_mutex);
      const auto found = settings->model_lists.find(slot);
      if (!refresh && found != settings->model_lists.end() &&
          Clock::now() - found->second.at < kModelListFresh) {
        reply_json(res, Json{{"provider", provider}, {"models", found->second.models}});
        return;
      }
    }
    std::vector<llm::ModelInfo> listed;
    try {
      listed = llm::list_models(endpoint);
    } catch (const llm::ModelError& error) {
      throw Error(ErrorKind::upstream, "Could not get the models of " + provider + ": " + error.what());
    }
    Json models = Json::array();
    for (const auto& model : listed) models.push_back(model.id);
    {
      std::lock_guard lock(settings->models_mutex);
      // A refresh=1 fetch also replaces the cached list for later requests.
      settings->model_lists[slot] = {Clock::now(), models};
    }
    reply_json(res, Json{{"provider", provider}, {"models", models}});
  });

  router.get("/engines", [settings, flows, state_dir](const RouteRequest& req, HttpResponse& res) {
    const bool refresh = req.query("refresh").value_or("") == "1";
    // Held across engine_list, so concurrent requests wait for one round of checks instead of each
    // running their own.
    std::lock_guard lock(settings->engines_mutex);
    // An install or sign-in that ended, or a sign-out, changes the checks: they are made again then.
    const unsigned long long generation = flows->generation();
    if (refresh || !settings->engines_at || Clock::now() - *settings->engines_at > kEnginesFresh ||
        generation != settings->engines_generation) {
      settings->engines = engine_list(state_dir);
      settings->engines_at = Clock::now();
      settings->engines_generation = generation;
    }
    // A copy, so the per-request `flow` members never enter the cache; flows are attached fresh on
    // every request, even when the checks are cached.
    Json list = settings->engines;
    for (auto& engine : list) {
      if (auto flow = flows->flow(engine.value("id", ""))) engine["flow"] = std::move(*flow);
    }
    reply_json(res, list);
  });
}

}  // namespace tessary::agent::runs
