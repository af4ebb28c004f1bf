#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "files/path_guard.hpp"
#include "files/project_layout.hpp"
#include "http/api.hpp"

namespace tessary::agent {

// What the agent remembers: user-wide items in the state folder (memory/ under ~/.tessary) and each
// project's items in its .tessary/memory. One JSON file per item, named by its id; forgetting an item
// keeps its file, marked archived, and so does merging it into another.
//
// An item as the service gives it out: `id`, `scope` ("user" or "project"), `kind`, `title`, `body`,
// `pinned`, `stale`, `provenance` ("user_explicit" when the user said it, "learned" when the agent did),
// `createdAt`, `uses`, `lastUsed` (or null), `evidence` (or null). An item learned by the agent with an
// older major or minor version of Tessary is stale until the user edits it.

inline constexpr std::string_view kUserMemoryFolder = "memory";

// The kinds of item, in the order they are offered.
const std::vector<std::string>& memory_kinds();

class MemoryStore {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `base` is the folder the items' folder lies in (the state folder, or the project's folder);
  // `folder` is relative to it.
  MemoryStore(
      const std::filesystem::path& base, std::string folder, std::string scope, std::string app_version,
      Clock clock = [] { return std::chrono::system_clock::now(); });

  const std::string& scope() const { return scope_; }

  // The items that are not archived: pinned ones first, then the newest first.
  std::vector<Json> list() const;

  // Adds an item from a request's members (`kind`, `title`, `body`, optional `pinned`, `evidence`,
  // `provenance`); returns it. Throws Error invalid naming what is wrong.
  Json add(const Json& fields);

  // Changes `pinned`, `title`, `body` or `kind` of an item; returns it. Editing the words confirms a stale
  // item. Error not_found for an unknown or archived item.
  Json update(std::string_view id, const Json& patch);

  // Archives an item. Error not_found for an unknown or archived item.
  void forget(std::string_view id);

  // Counts one use of an item by a run.
  void record_use(std::string_view id);

  // Merges items of the same kind that say the same thing (the same title, or nearly the same words) into
  // the one that counts most (pinned, said by the user, used most, newest); the others are archived as
  // superseded by it.
  struct Tally {
    std::size_t active = 0;
    std::size_t superseded = 0;
  };
  Tally consolidate();

 private:
  std::vector<Json> load_all() const;
  Json load(std::string_view id) const;
  // The item unless it is missing or archived (then Error not_found); with the memory lock held.
  Json load_active(std::string_view id) const;
  void save(const Json& item) const;
  Json shown(const Json& stored) const;
  std::string now_text() const;

  PathGuard base_;
  std::string folder_;
  std::string scope_;
  std::string app_version_;
  Clock clock_;
};

// Whether two items say the same thing (see consolidate).
bool say_the_same(const Json& a, const Json& b);

}  // namespace tessary::agent
