// Reading a `runs.create` body into the fields the engine acts on.

#include <string>
#include <string_view>

#include "http/api.hpp"
#include "runs/engine.hpp"
#include "util/text.hpp"

namespace tessary::agent::runs {

namespace {

// Just under 2^53, the range within which a double holds every whole number.
constexpr double kMaxBudgetTokens = 9e15;
// The most a member of a run request kept as sent may take in the run's record.
constexpr std::size_t kMaxKeptMember = 16 * 1024;

// Every refusal is an invalid-request Error that carries the message for the caller.
[[noreturn]] void refuse(const std::string& message) {
  throw Error(ErrorKind::invalid, message);
}

// A member that may be absent or null; any other type than `wanted` is refused with the member's name.
const Json* member(const Json& object, const char* key, Json::value_t wanted, const char* what,
                   const std::string& where) {
  // Absent and null read alike, so a caller may send null to mean the member is not given.
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  // Asking for number_float accepts any JSON number, integers included, since every numeric member
  // is read through it.
  const bool fits = wanted == Json::value_t::number_float ? found->is_number() : found->type() == wanted;
  if (!fits) refuse("The run request's " + where + key + " must be " + what + ".");
  return &*found;
}

// An empty string when absent or null, so callers test for emptiness rather than presence.
std::string text_member(const Json& object, const char* key, const std::string& where) {
  const Json* value = member(object, key, Json::value_t::string, "a text", where);
  return value ? value->get<std::string>() : std::string();
}

ProviderChoice read_provider(const Json& json) {
  if (!json.is_object()) refuse("The run request's provider must be an object.");
  ProviderChoice choice;
  // Each member is trimmed, so a value of only whitespace counts as missing.
  choice.provider = trimmed(text_member(json, "provider", "provider."));
  choice.model_id = trimmed(text_member(json, "modelId", "provider."));
  choice.api_key = trimmed(text_member(json, "apiKey", "provider."));
  choice.base_url = trimmed(text_member(json, "baseUrl", "provider."));
  // Only the provider is required; the model, key and base URL may stay empty.
  if (choice.provider.empty()) refuse("The run request's provider names no provider.");
  return choice;
}

Budget read_budget(const Json& json) {
  if (!json.is_object()) refuse("The run request's budget must be an object.");
  Budget budget;
  if (const Json* cost = member(json, "maxCostUsd", Json::value_t::number_float, "a number", "budget.")) {
    const double value = cost->get<double>();
    // Written as !(value >= 0) so that NaN is refused as well as negatives.
    if (!(value >= 0)) refuse("The run request's budget.maxCostUsd must not be negative.");
    budget.max_cost_usd = value;
  }
  if (const Json* tokens = member(json, "maxTokens", Json::value_t::number_float, "a number", "budget.")) {
    const double value = tokens->get<double>();
    if (!(value >= 0)) refuse("The run request's budget.maxTokens must not be negative.");
    // Beyond this a double no longer holds whole numbers, and far beyond it the conversion overflows.
    if (value > kMaxBudgetTokens) {
      refuse("The run request's budget.maxTokens is too large: at most " +
             std::to_string(static_cast<long long>(kMaxBudgetTokens)) + ".");
    }
    // Within the bound the cast cannot overflow; a fractional count is cut toward zero, so 1500.7
    // becomes 1500.
    budget.max_tokens = static_cast<long long>(value);
  }
  return budget;
}

int line_member(const Json& json, const char* key) {
  const Json* value = member(json, key, Json::value_t::number_float, "a line number", "selection.");
  if (!value) return 0;
  const double line = value->get<double>();
  // Refuses values below 1 (and NaN), above a billion or with a fractional part, so the int cast
  // below cannot overflow: 0 and 3.5 are refused, 12.0 gives 12.
  if (!(line >= 1) || line > 1e9 || line != static_cast<double>(static_cast<long long>(line))) {
    refuse(std::string("The run request's selection.") + key + " must be a line number from 1.");
  }
  return static_cast<int>(line);
}

CodeSelection read_selection(const Json& json) {
  if (!json.is_object()) refuse("The run request's selection must be an object.");
  CodeSelection selection;
  selection.path = text_member(json, "path", "selection.");
  selection.text = text_member(json, "text", "selection.");
  selection.from_line = line_member(json, "fromLine");
  selection.to_line = line_member(json, "toLine");
  if (selection.path.empty()) refuse("The run request's selection names no file.");
  if (selection.from_line == 0) selection.from_line = 1;
  if (selection.to_line == 0) selection.to_line = selection.from_line;
  // Checked after the defaults, so toLine 3 with no fromLine (read as 1) passes, while fromLine 5
  // with toLine 3 is refused.
  if (selection.to_line < selection.from_line) {
    refuse("The run request's selection ends before it starts.");
  }
  return selection;
}

// More would only make every judgement slower: each one that fails is waited for before the next.
constexpr std::size_t kMaxSystemOneProviders = 8;

SystemOneProvider read_system_one_provider(const Json& json, std::size_t index) {
  // The path prefix for member errors, e.g. "systemOne.providers[2]."; the error for a non-object
  // drops its trailing dot.
  const std::string where = "systemOne.providers[" + std::to_string(index) + "].";
  if (!json.is_object())
    refuse("System One's providers must be objects (" + where.substr(0, where.size() - 1) + ").");
  SystemOneProvider provider;
  provider.kind = trimmed(text_member(json, "kind", where));
  provider.base_url = trimmed(text_member(json, "baseUrl", where));
  provider.model = trimmed(text_member(json, "model", where));
  provider.label = trimmed(text_member(json, "label", where));
  provider.api_key = trimmed(text_member(json, "apiKey", where));
  provider.access_token = trimmed(text_member(json, "accessToken", where));
  // Messages number the providers from 1, while `where` indexes them from 0.
  if (provider.kind != "openai-compatible" && provider.kind != "anthropic" && provider.kind != "vur" &&
      provider.kind != "tessary") {
    refuse("The System One provider " + std::to_string(index + 1) + " is of an unknown kind \"" +
           provider.kind + "\": choose vur, openai-compatible, anthropic or tessary.");
  }
  // Only openai-compatible needs a base URL; for the other kinds an empty one is allowed.
  if (provider.kind == "openai-compatible" && provider.base_url.empty()) {
    refuse("The System One provider " + std::to_string(index + 1) +
           " (OpenAI-compatible) needs a base URL, such as http://127.0.0.1:11434/v1.");
  }
  // A base URL, when given, is checked only for its scheme.
  if (!provider.base_url.empty() && !provider.base_url.starts_with("http://") &&
      !provider.base_url.starts_with("https://")) {
    refuse("The base URL of the System One provider " + std::to_string(index + 1) +
           " must start with http:// or https://.");
  }
  return provider;
}

// Copies the listed members of `from` that are present (and not null) into `to`.
void keep(const Json& from, Json& to, std::initializer_list<const char*> members) {
  // A member present as null is skipped, so nulls never enter the record.
  for (const char* member : members) {
    const auto found = from.find(member);
    if (found != from.end() && !found->is_null()) to[member] = *found;
  }
}

// A `runs.create` body with every secret left out.
Json request_without_secrets(const Json& body) {
  Json out = Json::object();
  // Only these top-level members are copied as sent; every other one, fast and worlds with their
  // tokens among them, is dropped.
  keep(body, out, {"prompt", "projectId", "engine", "thinking", "variant", "services", "arm"});
  // Members whose shape the service does not read are kept as sent, within a bound, so that a record stays
  // small whatever a caller sends.
  for (const char* member : {"thinking", "variant", "services", "arm"}) {
    // Measured on the serialized JSON; a member over the bound refuses the whole request rather
    // than being cut short.
    if (out.contains(member) && out[member].dump().size() > kMaxKeptMember) {
      throw Error(ErrorKind::invalid, std::string("The run request's ") + member +
                                          " is too large to keep with the run (at most " +
                                          std::to_string(kMaxKeptMember / 1024) + " KB).");
    }
  }
  if (const auto budget = body.find("budget"); budget != body.end() && budget->is_object()) {
    Json kept = Json::object();
    keep(*budget, kept, {"maxCostUsd", "maxTokens"});
    out["budget"] = kept;
  }
  // Rebuilt from allowed members only, so the provider's apiKey and baseUrl never reach the
  // record; the same holds below for System One, whose providers and their keys are dropped.
  if (const auto provider = body.find("provider"); provider != body.end() && provider->is_object()) {
    Json kept = Json::object();
    keep(*provider, kept, {"provider", "modelId"});
    out["provider"] = kept;
  }
  if (const auto selection = body.find("selection"); selection != body.end() && selection->is_object()) {
    Json kept = Json::object();
    keep(*selection, kept, {"path", "fromLine", "toLine"});
    out["selection"] = kept;
  }
  if (const auto experiment = body.find("experiment"); experiment != body.end() && experiment->is_object()) {
    Json kept = Json::object();
    keep(*experiment, kept, {"key", "arm"});
    out["experiment"] = kept;
  }
  if (const auto system_one = body.find("systemOne"); system_one != body.end() && system_one->is_object()) {
    Json kept = Json::object();
    keep(*system_one, kept, {"mode"});
    out["systemOne"] = kept;
  }
  return out;
}

}  // namespace

// An empty or absent mode leaves the SystemOneChoice default, and the number of providers is
// checked before any of them is read.
SystemOneChoice parse_system_one(const Json& json) {
  if (!json.is_object()) refuse("System One's settings (systemOne) must be an object.");
  SystemOneChoice choice;
  const std::string mode = trimmed(text_member(json, "mode", "systemOne."));
  if (!mode.empty()) {
    if (mode != "assist" && mode != "shadow" && mode != "off") {
      refuse("System One's mode \"" + mode + "\" is not known: choose assist, shadow or off.");
    }
    choice.mode = mode;
  }
  if (const Json* providers = member(json, "providers", Json::value_t::array, "a list", "systemOne.")) {
    if (providers->size() > kMaxSystemOneProviders) {
      refuse("System One takes at most " + std::to_string(kMaxSystemOneProviders) + " providers.");
    }
    for (std::size_t i = 0; i < providers->size(); ++i) {
      choice.providers.push_back(read_system_one_provider((*providers)[i], i));
    }
  }
  return choice;
}

// Members are checked in a fixed order and the first fault refuses the request; the secret-free
// copy is made only after every member has passed.
RunRequest parse_run_request(const Json& body) {
  if (!body.is_object()) refuse("A run request must be a JSON object.");
  RunRequest request;
  request.prompt = trimmed(text_member(body, "prompt", ""));
  // Trimmed first, so a prompt of only whitespace is refused.
  if (request.prompt.empty()) refuse("Write a prompt for the agent first.");
  request.project_id = trimmed(text_member(body, "projectId", ""));
  if (request.project_id.empty()) refuse("The run request names no project (projectId).");

  const std::string engine = trimmed(text_member(body, "engine", ""));
  if (!engine.empty()) {
    // An empty engine leaves the RunRequest default; any other value must be one of these three.
    if (engine != "pi" && engine != "claude-code" && engine != "codex") {
      refuse("Unknown engine \"" + engine + "\": choose pi, claude-code or codex.");
    }
    request.engine = engine;
  }
  if (const auto found = body.find("provider"); found != body.end() && !found->is_null()) {
    request.provider = read_provider(*found);
  }
  if (const auto found = body.find("budget"); found != body.end() && !found->is_null()) {
    request.budget = read_budget(*found);
  }
  const std::string thinking = text_member(body, "thinking", "");
  // The text goes untrimmed to llm::parse_reasoning_level, and an absent or null member reaches it
  // as an empty string.
  request.thinking = llm::parse_reasoning_level(thinking);
  if (const auto found = body.find("selection"); found != body.end() && !found->is_null()) {
    request.selection = read_selection(*found);
  }
  if (const auto found = body.find("systemOne"); found != body.end() && !found->is_null()) {
    request.system_one = parse_system_one(*found);
  }
  if (const auto found = body.find("fast"); found != body.end() && !found->is_null()) {
    if (!found->is_object()) refuse("Fast mode's settings (fast) must be an object.");
    // Without a token the user is not signed in, and Fast mode stays off.
    const std::string token = trimmed(text_member(*found, "accessToken", "fast."));
    if (!token.empty()) request.fast = FastChoice{.access_token = token};
  }
  if (const auto found = body.find("worlds"); found != body.end() && !found->is_null()) {
    if (!found->is_object()) refuse("The generated worlds' settings (worlds) must be an object.");
    // Without a token the user is not signed in, and the agent cannot make worlds.
    const std::string token = trimmed(text_member(*found, "accessToken", "worlds."));
    if (!token.empty()) request.worlds = WorldsChoice{.access_token = token};
  }
  // Made from the body rather than from the parsed request, so the kept members have the shape the
  // caller sent, less the secrets.
  request.kept = request_without_secrets(body);
  // The arm is kept as sent, of any non-null type; its size was already bounded when `kept` was
  // built.
  if (const auto arm = body.find("arm"); arm != body.end() && !arm->is_null()) request.arm = *arm;
  return request;
}

}  // namespace tessary::agent::runs
