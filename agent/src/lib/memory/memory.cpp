/*
 * Keeps memory items as one JSON file per id in a folder under a PathGuard base, and turns stored
 * records into the items given out. Every public MemoryStore method reads or writes item files
 * only while holding the one process-wide memory_lock, and the private load, load_all, load_active
 * and save assume it is held. add validates a request into a new record; update, forget and
 * record_use load, change and save one record; list drops archived records and orders the rest;
 * consolidate groups records that say_the_same calls alike and archives all but one per group.
 */
#include "memory/memory.hpp"

#include <spdlog/spdlog.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <numeric>
#include <set>

#include "util/json_depth.hpp"
#include "util/secure.hpp"
#include "util/text.hpp"

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;

// Limits in characters as counted by characters(), applied after trimming.
constexpr std::size_t kMaxTitleChars = 200;
constexpr std::size_t kMaxBodyChars = 20000;
constexpr std::size_t kMaxEvidenceChars = 2000;
// Least share of distinct words two items must have in common, out of all distinct words of both,
// to count as the same.
constexpr double kSameWords = 0.8;
constexpr std::string_view kUserSaid = "user_explicit";
constexpr std::string_view kLearned = "learned";
constexpr std::string_view kExtension = ".json";

// Every store shares one lock: changes are small and rare, and two stores never wait on each other long.
std::mutex& memory_lock() {
  // A function-local static, built on first use and shared by every MemoryStore in the process.
  static std::mutex lock;
  return lock;
}

std::size_t characters(std::string_view text) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which for valid UTF-8 is
  // the number of code points: "é" is two bytes but one character.
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// A text member that must be there and must not be blank.
std::string required_words(const Json& fields, const char* key, std::size_t max_chars) {
  const auto found = fields.find(key);
  // A null member counts as missing, so "title": null is reported the same as no title.
  if (found == fields.end() || found->is_null()) {
    throw Error(ErrorKind::invalid, "The request is missing \"" + std::string(key) + "\".");
  }
  if (!found->is_string()) throw Error(ErrorKind::invalid, "\"" + std::string(key) + "\" must be text.");
  // Trimming happens before the blank and length checks, and the trimmed text is what gets stored.
  std::string text = trimmed(found->get<std::string>());
  if (text.empty()) throw Error(ErrorKind::invalid, "\"" + std::string(key) + "\" must not be blank.");
  if (characters(text) > max_chars) {
    throw Error(ErrorKind::invalid,
                "\"" + std::string(key) + "\" is longer than " + std::to_string(max_chars) + " characters.");
  }
  return text;
}

std::string checked_kind(const Json& value) {
  const auto& kinds = memory_kinds();
  // Anything that is not exactly one of memory_kinds, including a missing kind passed as null,
  // gets an error listing every kind.
  if (value.is_string() && std::find(kinds.begin(), kinds.end(), value.get<std::string>()) != kinds.end()) {
    return value.get<std::string>();
  }
  std::string list;
  for (const auto& kind : kinds) list += (list.empty() ? "" : ", ") + kind;
  throw Error(ErrorKind::invalid, "\"kind\" must be one of " + list + ".");
}

bool checked_flag(const Json& fields, const char* key, bool fallback) {
  const auto found = fields.find(key);
  // Absent or null keeps the fallback, which update uses to leave pinned unchanged.
  if (found == fields.end() || found->is_null()) return fallback;
  if (!found->is_boolean())
    throw Error(ErrorKind::invalid, "\"" + std::string(key) + "\" must be true or false.");
  return found->get<bool>();
}

void check_id(std::string_view id) {
  check_name(id, "memory item id");
  // Only ids of up to 64 lowercase letters, digits and dashes pass, since the id becomes a file
  // name.
  const bool plain = id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
                     });
  // A malformed id is reported as an unknown item rather than as an invalid request.
  if (!plain) throw Error(ErrorKind::not_found, "There is no memory item \"" + std::string(id) + "\".");
}

// "1.4.2" gives "1.4"; "1.4" and "2" come back whole, since a missing second dot takes the rest.
std::string major_minor(std::string_view version) {
  const auto first = version.find('.');
  if (first == std::string_view::npos) return std::string(version);
  const auto second = version.find('.', first + 1);
  return std::string(version.substr(0, second));
}

std::set<std::string> words_of(std::string_view text) {
  std::set<std::string> words;
  std::string word;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are kept inside words, so UTF-8 letters stay in a word; only ASCII is
    // lower-cased.
    if (std::isalnum(byte) || byte >= 0x80) {
      word.push_back(static_cast<char>(std::tolower(byte)));
    } else if (!word.empty()) {
      words.insert(std::move(word));
      word.clear();
    }
  }
  // A set, so the words come out distinct and sorted.
  if (!word.empty()) words.insert(std::move(word));
  return words;
}

std::string normalised(std::string_view text) {
  std::string out;
  // Sorted distinct words, each followed by a space: "The cat, the CAT" and "cat the" both give
  // "cat the ", so titles differing only in order, case, repeats or punctuation match.
  for (const auto& word : words_of(text)) out += word + " ";
  return out;
}

// Which of two items that say the same thing stays: pinned, said by the user, used most, newest.
bool counts_more(const Json& a, const Json& b) {
  // Tuples compare member by member: pinned outranks user_explicit, which outranks uses, then the
  // later createdAt text, and the id breaks any tie left.
  const auto rank = [](const Json& item) {
    return std::make_tuple(item.value("pinned", false), item.value("provenance", "") == kUserSaid,
                           item.value("uses", 0), item.value("createdAt", ""), item.value("id", ""));
  };
  return rank(a) > rank(b);
}

}  // namespace

const std::vector<std::string>& memory_kinds() {
  static const std::vector<std::string> kinds{"preference", "convention", "fact",      "decision",
                                              "failure",    "lesson",     "procedure", "reference"};
  return kinds;
}

bool say_the_same(const Json& a, const Json& b) {
  // Items of different kinds never match, whatever their words.
  if (a.value("kind", "") != b.value("kind", "")) return false;
  const std::string title_a = normalised(a.value("title", ""));
  // An empty normalised title never matches by title; the word comparison below still runs.
  if (!title_a.empty() && title_a == normalised(b.value("title", ""))) return true;
  const auto words_a = words_of(a.value("title", "") + " " + a.value("body", ""));
  const auto words_b = words_of(b.value("title", "") + " " + b.value("body", ""));
  if (words_a.empty() || words_b.empty()) return false;
  std::size_t shared = 0;
  // count on a set is 0 or 1, so this counts the words found in both.
  for (const auto& word : words_a) shared += words_b.count(word);
  const std::size_t all = words_a.size() + words_b.size() - shared;
  // With 9 distinct words in each and 8 shared, the union is 9 + 9 − 8 = 10 and 8 / 10 = 0.8 meets
  // kSameWords; both sets are non-empty here, so the union is never zero.
  return static_cast<double>(shared) / static_cast<double>(all) >= kSameWords;
}

MemoryStore::MemoryStore(const fs::path& base, std::string folder, std::string scope, std::string app_version,
                         Clock clock)
    : base_(base),
      folder_(std::move(folder)),
      scope_(std::move(scope)),
      app_version_(std::move(app_version)),
      clock_(std::move(clock)) {}

std::string MemoryStore::now_text() const {
  // Times follow whatever Clock the store was constructed with.
  const auto now = clock_();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm parts {};
  gmtime_r(&seconds, &parts);
  char text[80];
  // Fixed-width UTC with milliseconds, so these texts sort in time order as plain strings, which
  // list and consolidate rely on.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

std::vector<Json> MemoryStore::load_all() const {
  std::vector<Json> items;
  if (!base_.exists(folder_)) return items;
  const fs::path folder = base_.existing(folder_);
  std::error_code error;
  // An error opening or stepping the folder ends the scan with the items read so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string file = it->path().filename().string();
    // Hidden files and anything not ending in .json are ignored; the rest of the name is the id.
    if (!file.ends_with(kExtension) || file.starts_with(".")) continue;
    const std::string id = file.substr(0, file.size() - kExtension.size());
    try {
      Json item = load(id);
      // A null from load, for a file whose id member does not match its name, is skipped.
      if (item.is_object()) items.push_back(std::move(item));
    } catch (const std::exception& failure) {
      // One unreadable item is logged and skipped so the others still load.
      spdlog::warn("memory item {} cannot be read: {}", file, failure.what());
    }
  }
  return items;
}

Json MemoryStore::load(std::string_view id) const {
  const std::string path = folder_ + "/" + std::string(id) + std::string(kExtension);
  const OpenedFile file = base_.open_file(path);
  // The buffer is sized from the opened file's size; a short or failed read stops early and the
  // text is cut to what was read.
  std::string text(static_cast<std::size_t>(file.size), '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t got = ::read(file.fd.get(), text.data() + filled, text.size() - filled);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  Json item = parse_json(text);
  // A record whose id member differs from its file name comes back as null rather than as an item.
  if (!item.is_object() || item.value("id", "") != id) return Json();
  return item;
}

void MemoryStore::save(const Json& item) const {
  // The file name comes from the record's own id, so load finds it again under that id.
  base_.write_file(folder_ + "/" + item.at("id").get<std::string>() + std::string(kExtension),
                   item.dump(2) + "\n");
}

Json MemoryStore::shown(const Json& stored) const {
  // A record without provenance counts as learned, matching the default given out below.
  const bool learned = stored.value("provenance", "") != kUserSaid;
  // A record without learnedWith is taken as written by this version, so never stale for that
  // reason; "1.3.9" against "1.4.0" compares "1.3" with "1.4" and counts as older.
  const bool older = major_minor(stored.value("learnedWith", app_version_)) != major_minor(app_version_);
  Json item;
  item["id"] = stored.value("id", "");
  item["scope"] = scope_;
  item["kind"] = stored.value("kind", "");
  item["title"] = stored.value("title", "");
  item["body"] = stored.value("body", "");
  item["pinned"] = stored.value("pinned", false);
  item["stale"] = stored.value("stale", false) || (learned && older);
  item["provenance"] = stored.value("provenance", std::string(kLearned));
  item["createdAt"] = stored.value("createdAt", "");
  item["uses"] = stored.value("uses", 0);
  // Internal members such as archived, learnedWith and updatedAt are not given out.
  item["lastUsed"] = stored.contains("lastUsed") ? stored["lastUsed"] : Json();
  item["evidence"] = stored.contains("evidence") ? stored["evidence"] : Json();
  return item;
}

std::vector<Json> MemoryStore::list() const {
  std::lock_guard lock(memory_lock());
  std::vector<Json> items;
  for (const Json& stored : load_all()) {
    if (!stored.value("archived", false)) items.push_back(shown(stored));
  }
  std::sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
    const bool pinned_a = a.value("pinned", false);
    const bool pinned_b = b.value("pinned", false);
    // Pinned items first, then the newest createdAt, then id ascending, so the order is total.
    if (pinned_a != pinned_b) return pinned_a;
    const std::string created_a = a.value("createdAt", "");
    const std::string created_b = b.value("createdAt", "");
    if (created_a != created_b) return created_a > created_b;
    return a.value("id", "") < b.value("id", "");
  });
  return items;
}

Json MemoryStore::add(const Json& fields) {
  if (!fields.is_object()) throw Error(ErrorKind::invalid, "A memory item must be a JSON object.");
  Json stored;
  stored["id"] = "m-" + random_hex(8);
  // A missing kind is passed on as null so checked_kind reports it with the list of kinds.
  stored["kind"] = checked_kind(fields.contains("kind") ? fields["kind"] : Json());
  stored["title"] = required_words(fields, "title", kMaxTitleChars);
  stored["body"] = required_words(fields, "body", kMaxBodyChars);
  stored["pinned"] = checked_flag(fields, "pinned", false);
  // Provenance defaults to user_explicit; only that or learned is accepted.
  std::string provenance(kUserSaid);
  if (const auto found = fields.find("provenance"); found != fields.end() && !found->is_null()) {
    if (!found->is_string() || (*found != kUserSaid && *found != kLearned)) {
      throw Error(ErrorKind::invalid, "\"provenance\" must be user_explicit or learned.");
    }
    provenance = found->get<std::string>();
  }
  stored["provenance"] = provenance;
  stored["createdAt"] = now_text();
  stored["uses"] = 0;
  stored["lastUsed"] = nullptr;
  stored["evidence"] = nullptr;
  // Evidence is optional, but when given it must be non-blank text within kMaxEvidenceChars.
  if (const auto found = fields.find("evidence"); found != fields.end() && !found->is_null()) {
    stored["evidence"] = required_words(fields, "evidence", kMaxEvidenceChars);
  }
  // learnedWith records the version writing the item, which shown compares to decide staleness.
  stored["learnedWith"] = app_version_;
  stored["archived"] = false;
  // All validation above runs without the lock; only the write is under it.
  std::lock_guard lock(memory_lock());
  save(stored);
  return shown(stored);
}

Json MemoryStore::load_active(std::string_view id) const {
  Json stored;
  try {
    stored = load(id);
  } catch (const Error& error) {
    // Only not_found becomes the message below; other failures pass through unchanged.
    if (error.kind() != ErrorKind::not_found) throw;
  }
  // A null record (id mismatch) and an archived one read as missing, like an absent file.
  if (!stored.is_object() || stored.value("archived", false)) {
    throw Error(ErrorKind::not_found, "There is no memory item \"" + std::string(id) + "\".");
  }
  return stored;
}

Json MemoryStore::update(std::string_view id, const Json& patch) {
  // The id is checked before the lock is taken and before it is used in a path.
  check_id(id);
  if (!patch.is_object()) throw Error(ErrorKind::invalid, "The change must be a JSON object.");
  std::lock_guard lock(memory_lock());
  Json stored = load_active(id);
  bool reworded = false;
  // Null members leave a field as it is, the same as absent ones.
  if (patch.contains("title") && !patch["title"].is_null()) {
    stored["title"] = required_words(patch, "title", kMaxTitleChars);
    reworded = true;
  }
  if (patch.contains("body") && !patch["body"].is_null()) {
    stored["body"] = required_words(patch, "body", kMaxBodyChars);
    reworded = true;
  }
  // Changing only kind or pinned does not confirm a stale item.
  if (patch.contains("kind") && !patch["kind"].is_null()) stored["kind"] = checked_kind(patch["kind"]);
  stored["pinned"] = checked_flag(patch, "pinned", stored.value("pinned", false));
  if (reworded) {
    // The user has looked at it again: it holds for this version.
    stored["learnedWith"] = app_version_;
    stored["stale"] = false;
  }
  stored["updatedAt"] = now_text();
  save(stored);
  return shown(stored);
}

void MemoryStore::forget(std::string_view id) {
  check_id(id);
  std::lock_guard lock(memory_lock());
  Json stored = load_active(id);
  // The file is kept, marked archived; a second forget then finds no active item.
  stored["archived"] = true;
  stored["archivedAt"] = now_text();
  save(stored);
}

void MemoryStore::record_use(std::string_view id) {
  check_id(id);
  std::lock_guard lock(memory_lock());
  // Unlike update and forget this uses load, so an archived item's use is still counted; a record
  // whose id does not match is ignored.
  Json stored = load(id);
  if (!stored.is_object()) return;
  stored["uses"] = stored.value("uses", 0) + 1;
  stored["lastUsed"] = now_text();
  save(stored);
}

MemoryStore::Tally MemoryStore::consolidate() {
  std::lock_guard lock(memory_lock());
  std::vector<Json> items;
  for (Json& stored : load_all()) {
    if (!stored.value("archived", false)) items.push_back(std::move(stored));
  }
  // Groups of items that say the same thing, joined through any pair that does.
  std::vector<std::size_t> group(items.size());
  std::iota(group.begin(), group.end(), 0);
  // Union-find root lookup with path halving: each step points i at its grandparent.
  const auto find = [&group](std::size_t i) {
    while (group[i] != i) i = group[i] = group[group[i]];
    return i;
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (std::size_t j = i + 1; j < items.size(); ++j) {
      // Every pair is compared and joining roots makes grouping transitive: if A matches B and B
      // matches C, all three merge even when A and C do not match.
      if (say_the_same(items[i], items[j])) group[find(j)] = find(i);
    }
  }
  Tally tally;
  const std::string now = now_text();
  for (std::size_t root = 0; root < items.size(); ++root) {
    // Each group is handled once, from its root; its members are gathered by scanning all items.
    if (find(root) != root) continue;
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (find(i) == root) members.push_back(i);
    }
    // active counts groups, which is the number of items left unarchived after merging.
    ++tally.active;
    if (members.size() < 2) continue;
    // min_element with counts_more as its less-than yields the member that ranks highest.
    const std::size_t keeper =
        *std::min_element(members.begin(), members.end(),
                          [&](std::size_t a, std::size_t b) { return counts_more(items[a], items[b]); });
    Json& kept = items[keeper];
    std::string evidence = kept["evidence"].is_string() ? kept["evidence"].get<std::string>() : "";
    for (const std::size_t i : members) {
      if (i == keeper) continue;
      Json& merged = items[i];
      // The keeper takes the summed uses, pinned if any member was, and the latest lastUsed text.
      kept["uses"] = kept.value("uses", 0) + merged.value("uses", 0);
      kept["pinned"] = kept.value("pinned", false) || merged.value("pinned", false);
      if (merged["lastUsed"].is_string() &&
          (!kept["lastUsed"].is_string() ||
           merged["lastUsed"].get<std::string>() > kept["lastUsed"].get<std::string>())) {
        kept["lastUsed"] = merged["lastUsed"];
      }
      if (merged["evidence"].is_string()) {
        const std::string more = merged["evidence"].get<std::string>();
        // Merged evidence is added only when not already contained and when the result, with two
        // characters reserved for "; ", stays within kMaxEvidenceChars; otherwise it is dropped.
        if (evidence.find(more) == std::string::npos &&
            characters(evidence) + characters(more) + 2 <= kMaxEvidenceChars) {
          evidence += (evidence.empty() ? "" : "; ") + more;
        }
      }
      // Each superseded member is saved archived, with supersededBy naming the keeper; its file
      // stays.
      merged["archived"] = true;
      merged["archivedAt"] = now;
      merged["supersededBy"] = kept["id"];
      save(merged);
      ++tally.superseded;
    }
    if (!evidence.empty()) kept["evidence"] = evidence;
    kept["updatedAt"] = now;
    // Only keepers of groups of two or more are rewritten; single items are left untouched.
    save(kept);
  }
  return tally;
}

}  // namespace tessary::agent
