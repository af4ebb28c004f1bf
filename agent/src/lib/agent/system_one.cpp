/*
 * Asks small models yes-or-no questions for a run and turns their answers into judgements, run
 * events and transcript text. SystemOneJudge::ask builds the question and walks the chosen
 * providers in order, sending each through ask_hosted, ask_anthropic or ask_openai_compatible. All
 * of these reach the network through exchange_json and reduce each reply to yes, no or neither
 * with word_of. Confidence comes either from the first reply's logprobs or from tally over
 * samples, and the first provider that answers ends the walk. The hosted provider's model is read
 * once from its offer and cached under a mutex shared by concurrent questions.
 */
#include "agent/system_one.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "llm/transport.hpp"
#include "models/hosted_agent.hpp"

namespace tessary::agent::runs {

// What one provider said, or why it said nothing.
struct ProviderAnswer {
  // Exactly one of three outcomes is meant: answered, with yes and confidence set; failed, with
  // failure holding the reason; or cancelled.
  bool answered = false;
  bool yes = false;
  double confidence = 0;
  std::string source{};
  std::string failure{};
  bool cancelled = false;
};

namespace {

constexpr std::size_t kReplyLimit = 256 * 1024;  // a one-token answer is far smaller; more is not an answer
constexpr std::size_t kSubjectLimit = 4000;      // of a command, a note or the steps, in the question
constexpr std::size_t kShortSubject = 160;       // in the transcript's record of the question
constexpr int kOpenAiSamples = 5;
constexpr int kAnthropicSamples = 3;
// Used when an Anthropic provider names no base_url of its own.
constexpr const char* kAnthropicBase = "https://api.anthropic.com/v1";

constexpr const char* kSystem =
    "You are a fast, careful judge inside a coding agent that builds a 3D project for a user. Answer the "
    "question with one word: yes or no.";

std::string cut(std::string_view text, std::size_t limit) {
  // Longer text keeps its first `limit` bytes and gains a trailing "…", so it can run one
  // character past the limit.
  if (text.size() <= limit) return std::string(text);
  return std::string(text.substr(0, limit)) + "…";
}

std::string question_text(SystemOneQuestion question, std::string_view subject, std::string_view request) {
  // The request and the subject are each cut to kSubjectLimit, so a question stays near 8000 bytes
  // plus its fixed wording.
  const std::string asked = "The user's request: " + cut(request, kSubjectLimit) + "\n\n";
  switch (question) {
    case SystemOneQuestion::command_harmless:
      return asked +
             "Is this shell command harmless? Harmless means it only reads, builds or tests the project in "
             "its own folder: it deletes nothing the user made, reaches no network, installs nothing and "
             "changes nothing outside the project.\n\nThe command:\n" +
             cut(subject, kSubjectLimit);
    case SystemOneQuestion::note_relevant:
      return asked + "Is this note from the agent's memory relevant to the request?\n\nThe note:\n" +
             cut(subject, kSubjectLimit);
    case SystemOneQuestion::repeating:
      return asked +
             "Is the agent repeating itself without making progress?\n\nIts last steps, oldest first:\n" +
             cut(subject, kSubjectLimit);
  }
  // Reached only for a value outside the enumeration.
  return asked;
}

std::string short_question(SystemOneQuestion question, std::string_view subject) {
  const std::string what = cut(subject, kShortSubject);
  switch (question) {
    case SystemOneQuestion::command_harmless:
      return "is this command harmless: " + what;
    case SystemOneQuestion::note_relevant:
      return "is this note relevant: " + what;
    case SystemOneQuestion::repeating:
      // The steps are left out here, since they would not fit on one transcript line.
      return "is the agent repeating itself";
  }
  return what;
}

enum class Word { yes, no, other };

// The answer word, however the model spelled and padded it ("Yes", " no.", "YES").
Word word_of(std::string_view text) {
  // Skips anything before the first letter and stops at the first non-letter after it. " no."
  // gives "no", and "Yes!" gives "yes". "yesterday" or "yes sir" compare as other words and count
  // as neither answer.
  std::string letters;
  for (const char c : text) {
    if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
      letters.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    } else if (!letters.empty()) {
      break;
    }
  }
  if (letters == "yes") return Word::yes;
  if (letters == "no") return Word::no;
  return Word::other;
}

struct Posted {
  Json body;
  std::string failure;
  bool cancelled = false;
};

// A POST when `body` is not empty, else a GET.
Posted exchange_json(const std::string& who, const std::string& url, std::vector<std::string> headers,
                     std::string body, long timeout_ms, llm::CancelToken* cancel) {
  // The content type is sent only when there is a body, which is what makes the request a POST.
  if (!body.empty()) headers.emplace_back("Content-Type: application/json");
  headers.emplace_back("Accept: application/json");
  llm::HttpRequest request;
  request.url = url;
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.timeout_ms = timeout_ms;
  const llm::HttpReply answered = llm::http_exchange_whole(request, kReplyLimit, cancel);
  const llm::HttpResult& result = answered.result;
  const std::string& received = answered.body;
  const bool too_long = answered.too_long;
  Posted posted;
  // The checks run in this order so that a cancel wins over everything and a transport failure
  // wins over a status. An HTTP error wins over an oversized reply, and only a whole, small,
  // successful reply is parsed.
  if (result.cancelled) {
    posted.cancelled = true;
  } else if (!result.failure.empty()) {
    posted.failure = result.failure;
  } else if (result.status >= 400) {
    posted.failure = llm::http_error_text(who, result.status, result.error_body);
  } else if (too_long) {
    posted.failure = who + " answered more than a one-word answer can be.";
  } else {
    // Parsing with exceptions off yields a discarded value instead of throwing, so a malformed
    // reply becomes a failure text.
    posted.body = Json::parse(received, nullptr, false);
    if (posted.body.is_discarded() || !posted.body.is_object()) {
      posted.failure = who + " answered something that is not a JSON object.";
    }
  }
  return posted;
}

Posted post_json(const std::string& who, const std::string& url, std::vector<std::string> headers,
                 const Json& body, long timeout_ms, llm::CancelToken* cancel) {
  return exchange_json(who, url, std::move(headers), body.dump(), timeout_ms, cancel);
}

ProviderAnswer failed(std::string why) {
  ProviderAnswer answer;
  answer.failure = std::move(why);
  return answer;
}

// Agreement of samples: the larger side wins, a tie goes to "no" (which decides nothing), and answers that
// are neither count against both.
ProviderAnswer tally(const std::vector<Word>& words, const std::string& who) {
  // With five samples of 3 yes, 1 no and 1 unreadable, the answer is yes with confidence 3/5 =
  // 0.6. Unreadable words count in the denominator, which lowers the confidence.
  const auto yes = std::count(words.begin(), words.end(), Word::yes);
  const auto no = std::count(words.begin(), words.end(), Word::no);
  // If every sample is unreadable, the provider fails and is skipped.
  if (yes + no == 0) return failed(who + " answered neither yes nor no.");
  ProviderAnswer answer;
  answer.answered = true;
  answer.yes = yes > no;
  answer.confidence = static_cast<double>(std::max(yes, no)) / static_cast<double>(words.size());
  answer.source = "samples";
  return answer;
}

const Json* first_choice(const Json& body) {
  // Returns null for a missing, non-array or empty "choices", or when its first entry is not an
  // object; the callers then see no text and no logprobs.
  const auto choices = body.find("choices");
  if (choices == body.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) {
    return nullptr;
  }
  return &(*choices)[0];
}

std::string openai_text(const Json& body) {
  const Json* choice = first_choice(body);
  if (choice == nullptr) return {};
  const auto message = choice->find("message");
  if (message == choice->end() || !message->is_object()) return {};
  const auto content = message->find("content");
  return content != message->end() && content->is_string() ? content->get<std::string>() : std::string();
}

// The probability of yes among yes and no, from the answer token's top alternatives; nothing when the server
// sent no logprobs, or none for either word.
std::optional<double> yes_probability(const Json& body) {
  const Json* choice = first_choice(body);
  if (choice == nullptr) return std::nullopt;
  const auto logprobs = choice->find("logprobs");
  if (logprobs == choice->end() || !logprobs->is_object()) return std::nullopt;
  const auto content = logprobs->find("content");
  if (content == logprobs->end() || !content->is_array() || content->empty()) return std::nullopt;
  const Json& token = (*content)[0];
  if (!token.is_object()) return std::nullopt;
  // Alternatives are summed by their answer word, so "Yes" and " yes" both add to yes. For
  // example, a yes at logprob -0.1 (p ≈ 0.905) and a no at -2.5 (p ≈ 0.082) give 0.905 / 0.987 ≈
  // 0.917.
  Json alternatives = token.value("top_logprobs", Json::array());
  // Without top alternatives, the chosen token alone is used, which gives exactly 1 or 0.
  if (!alternatives.is_array() || alternatives.empty()) alternatives = Json::array({token});
  double yes = 0;
  double no = 0;
  for (const Json& alternative : alternatives) {
    if (!alternative.is_object()) continue;
    const auto text = alternative.find("token");
    const auto logprob = alternative.find("logprob");
    if (text == alternative.end() || !text->is_string() || logprob == alternative.end() ||
        !logprob->is_number()) {
      continue;
    }
    const double p = std::exp(logprob->get<double>());
    const Word word = word_of(text->get<std::string>());
    if (word == Word::yes) yes += p;
    if (word == Word::no) no += p;
  }
  // Written as a negation so that a NaN sum also yields nothing.
  if (!(yes + no > 0)) return std::nullopt;
  return yes / (yes + no);
}

ProviderAnswer ask_openai_compatible(const std::string& who, const std::string& base_url,
                                     const std::string& key, const std::string& model,
                                     const std::string& question, long timeout_ms, llm::CancelToken* cancel) {
  const std::string url = llm::join_url(base_url, "/chat/completions");
  std::vector<std::string> headers;
  if (!key.empty()) headers.push_back("Authorization: Bearer " + key);
  // max_tokens 1 limits the reply to a single token, and top_logprobs 5 asks for the alternatives
  // that yes_probability weighs.
  const Json body = {{"model", model},
                     {"messages", Json::array({{{"role", "system"}, {"content", kSystem}},
                                               {{"role", "user"}, {"content", question}}})},
                     {"max_tokens", 1},
                     {"logprobs", true},
                     {"top_logprobs", 5},
                     {"stream", false}};
  std::vector<Word> words;
  // Logprobs are looked for only in the first reply. A server that sends them answers in one call;
  // otherwise the first reply becomes the first of kOpenAiSamples samples. A failure or cancel on
  // any call discards the samples already taken.
  for (int sample = 0; sample < kOpenAiSamples; ++sample) {
    const Posted posted = post_json(who, url, headers, body, timeout_ms, cancel);
    if (posted.cancelled) return ProviderAnswer{.cancelled = true};
    if (!posted.failure.empty()) return failed(posted.failure);
    if (sample == 0) {
      if (const auto yes = yes_probability(posted.body)) {
        ProviderAnswer answer;
        answer.answered = true;
        answer.yes = *yes >= 0.5;
        answer.confidence = answer.yes ? *yes : 1 - *yes;
        answer.source = "logprobs";
        return answer;
      }
    }
    words.push_back(word_of(openai_text(posted.body)));
  }
  return tally(words, who);
}

ProviderAnswer ask_anthropic(const std::string& who, const std::string& base_url, const std::string& key,
                             const std::string& model, const std::string& question, long timeout_ms,
                             llm::CancelToken* cancel) {
  const std::string url = llm::join_url(base_url, "/messages");
  // The key travels in its own header rather than as a bearer token.
  const std::vector<std::string> headers = {"x-api-key: " + key, "anthropic-version: 2023-06-01"};
  const Json body = {{"model", model},
                     {"max_tokens", 1},
                     {"system", kSystem},
                     {"messages", Json::array({{{"role", "user"}, {"content", question}}})}};
  std::vector<Word> words;
  for (int sample = 0; sample < kAnthropicSamples; ++sample) {
    const Posted posted = post_json(who, url, headers, body, timeout_ms, cancel);
    if (posted.cancelled) return ProviderAnswer{.cancelled = true};
    if (!posted.failure.empty()) return failed(posted.failure);
    std::string text;
    // Only the first text block of the reply is read; with no text block, the word is neither yes
    // nor no.
    for (const Json& block : posted.body.value("content", Json::array())) {
      if (block.is_object() && block.value("type", "") == "text") {
        text = block.value("text", "");
        break;
      }
    }
    words.push_back(word_of(text));
  }
  return tally(words, who);
}

// How the transcript names a provider: an OpenAI-compatible one by its label ("model @ host") or model, the
// others by their kind.
std::string provider_name(const SystemOneProvider& provider) {
  // Names are for the transcript only; every failure and skipped entry is prefixed with them.
  if (provider.kind != "openai-compatible") return provider.kind;
  if (!provider.label.empty()) return provider.label;
  return provider.model.empty() ? provider.kind : provider.model;
}

std::string two_decimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

SystemOneMode system_one_mode(std::string_view text) {
  // Matching is exact and case-sensitive, so "Off" or an empty text reads as assist.
  if (text == "shadow") return SystemOneMode::shadow;
  if (text == "off") return SystemOneMode::off;
  return SystemOneMode::assist;
}

bool judge_approves(SystemOneMode mode, CommandRule rule, const Judgement& judgement) {
  // A yes at 0.84 is not enough, while one at 0.85 approves. The allow and user_only rules and a
  // no are never approved, whatever the confidence.
  return mode == SystemOneMode::assist && rule == CommandRule::ask && judgement.answered && judgement.yes &&
         judgement.confidence >= kApproveConfidence;
}

std::string vur_base_url_setting() {
  // Read once on first use; later changes to the environment are not seen by the process.
  static const std::string setting = [] {
    const char* value = std::getenv("TESSARY_VUR_BASE_URL");
    return std::string(value == nullptr ? "" : value);
  }();
  return setting;
}

SystemOneJudge::SystemOneJudge(SystemOneChoice choice, std::string vur_base_url, long call_timeout_ms,
                               std::string hosted_url)
    : choice_(std::move(choice)),
      mode_(system_one_mode(choice_.mode)),
      vur_base_url_(std::move(vur_base_url)),
      call_timeout_ms_(call_timeout_ms),
      hosted_url_(std::move(hosted_url)) {}

// The model the hosted agent answers with: the one the request names, else the offer's default, else its
// first. The offer is read once a judge; a failed read is tried again at the next question.
std::optional<std::string> SystemOneJudge::hosted_model(const std::string& who,
                                                        const SystemOneProvider& provider,
                                                        std::string& failure,
                                                        llm::CancelToken* cancel) const {
  // A model named by the provider skips the offer and the lock altogether.
  if (!provider.model.empty()) return provider.model;
  // The lock is held across the network call, so a concurrent question waits for the first read
  // and then uses its cached result.
  std::lock_guard lock(hosted_mutex_);
  if (!hosted_model_.empty()) return hosted_model_;
  const Posted offer =
      exchange_json(who, llm::join_url(hosted_url_, "/api/agent/models"), {}, {}, call_timeout_ms_, cancel);
  if (offer.cancelled) return std::nullopt;
  if (!offer.failure.empty()) {
    failure = offer.failure;
    return std::nullopt;
  }
  // A string "default" is preferred, then the first non-empty string in "models".
  const Json models = offer.body.value("models", Json::array());
  const Json fallback = offer.body.value("default", Json());
  if (fallback.is_string() && !fallback.get<std::string>().empty()) {
    hosted_model_ = fallback.get<std::string>();
  } else if (models.is_array()) {
    for (const Json& model : models) {
      if (model.is_string() && !model.get<std::string>().empty()) {
        hosted_model_ = model.get<std::string>();
        break;
      }
    }
  }
  // A missing "available" counts as true. An offer marked unavailable clears even a model it
  // named, so the next question reads the offer again.
  if (hosted_model_.empty() || !offer.body.value("available", true)) {
    hosted_model_.clear();
    failure = "Tessary's hosted agent offers no model right now.";
    return std::nullopt;
  }
  return hosted_model_;
}

// The token goes only to the hosted service the app is set up with, never to an address from the request.
ProviderAnswer SystemOneJudge::ask_hosted(const std::string& who, const SystemOneProvider& provider,
                                          const std::string& question, llm::CancelToken* cancel) const {
  if (provider.access_token.empty()) {
    return failed("Sign in to your Tessary account to use Tessary's own model as System One.");
  }
  // hosted_model returns nothing with an empty failure only on a cancel, which is how the two
  // cases are told apart below.
  std::string failure;
  const auto model = hosted_model(who, provider, failure, cancel);
  if (!model) {
    if (failure.empty()) return ProviderAnswer{.cancelled = true};
    return failed(failure);
  }
  return ask_openai_compatible(who, hosted_agent_api(hosted_url_), provider.access_token, *model, question,
                               call_timeout_ms_, cancel);
}

Judgement SystemOneJudge::ask(SystemOneQuestion question, std::string_view subject, std::string_view request,
                              llm::CancelToken* cancel) const {
  const auto started = std::chrono::steady_clock::now();
  Judgement judgement;
  judgement.provider = "rules";
  judgement.question = short_question(question, subject);
  const std::string text = question_text(question, subject, request);
  // When not active, the loop runs over an empty list and the judgement stays unanswered with
  // provider "rules".
  for (const SystemOneProvider& provider : active() ? choice_.providers : std::vector<SystemOneProvider>{}) {
    // A cancel between providers stops the walk before the next one is called.
    if (cancel != nullptr && cancel->cancelled()) break;
    const std::string who = provider_name(provider);
    ProviderAnswer answer;
    if (provider.kind == "tessary") {
      answer = ask_hosted(who, provider, text, cancel);
    } else if (provider.kind == "vur") {
      // Vur is skipped with a reason when the service has no address for it, and it defaults to
      // model "vur-latest".
      if (vur_base_url_.empty()) {
        answer = failed("No address for Vur is set (TESSARY_VUR_BASE_URL).");
      } else {
        answer = ask_openai_compatible(who, vur_base_url_, provider.api_key,
                                       provider.model.empty() ? "vur-latest" : provider.model, text,
                                       call_timeout_ms_, cancel);
      }
    } else if (provider.kind == "anthropic") {
      if (provider.api_key.empty()) {
        answer = failed("The Anthropic provider has no API key.");
      } else {
        answer = ask_anthropic(who, provider.base_url.empty() ? kAnthropicBase : provider.base_url,
                               provider.api_key, provider.model.empty() ? "claude-haiku-4-5" : provider.model,
                               text, call_timeout_ms_, cancel);
      }
    } else {
      answer = ask_openai_compatible(who, provider.base_url, provider.api_key,
                                     provider.model.empty() ? "gpt-4.1-mini" : provider.model, text,
                                     call_timeout_ms_, cancel);
    }
    // A cancel ends the walk without recording the provider as skipped.
    if (answer.cancelled) break;
    if (!answer.answered) {
      // A provider may echo the key it was sent in its error; the record never holds it.
      std::string why = answer.failure;
      // Keys shorter than four characters are left as they are.
      if (provider.api_key.size() >= 4) {
        for (auto at = why.find(provider.api_key); at != std::string::npos;
             at = why.find(provider.api_key, at)) {
          why.replace(at, provider.api_key.size(), "…");
        }
      }
      judgement.skipped.push_back(who + ": " + why);
      continue;
    }
    // The first answer, yes or no, ends the walk; later providers are not asked.
    judgement.answered = true;
    judgement.yes = answer.yes;
    judgement.confidence = answer.confidence;
    judgement.confidence_source = answer.source;
    judgement.provider = who;
    break;
  }
  // The time covers every provider asked, including those that failed.
  judgement.ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
          .count();
  return judgement;
}

events::Decision decision_of(const Judgement& judgement, std::string_view point, std::string summary,
                             bool applied, std::optional<std::string> tool_call_id) {
  events::Decision decision;
  decision.point = std::string(point);
  decision.summary = std::move(summary);
  decision.applied = applied;
  decision.provider = judgement.provider;
  // Source, answer and confidence are set only for an answered judgement, so an unanswered one
  // reads as decided by the provider "rules".
  if (judgement.answered) decision.confidence_source = judgement.confidence_source;
  decision.tool_call_id = std::move(tool_call_id);
  decision.question = judgement.question;
  if (judgement.answered) {
    decision.answer = judgement.yes ? "yes" : "no";
    // Rounded to three decimals: 0.91734 becomes 0.917.
    decision.confidence = std::round(judgement.confidence * 1000) / 1000;
  }
  decision.ms = static_cast<double>(judgement.ms);
  return decision;
}

std::string command_summary(SystemOneMode mode, CommandRule rule, const Judgement& judgement) {
  // The checks run in this order. An approval in assist comes first, shadow mode next, then a no,
  // then rules that leave the command to the user. For example, assist with rule ask and a yes at
  // 0.70 reads "harmless (0.70) · not sure enough, asks you".
  if (!judgement.answered) return "no answer from System One, the rules decide";
  std::string summary = std::string(judgement.yes ? "harmless" : "not harmless") + " (" +
                        two_decimals(judgement.confidence) + ")";
  if (judge_approves(mode, rule, judgement)) return summary + " → approved for you";
  if (mode == SystemOneMode::shadow) return summary + " · shadow: not acted on";
  if (!judgement.yes) return summary + " · asks you";
  if (rule == CommandRule::user_only) return summary + " · the rules leave this one to you";
  return summary + " · not sure enough, asks you";
}

}  // namespace tessary::agent::runs
