/*
 * Keeps a project's versions as git commits in the project's own folder, through libgit2. Each
 * public function first takes the folder's mutex from lock_for and then opens the repository with
 * open_repository. That call refuses a repository whose work tree is not the folder or whose git
 * folder lies outside it. stage_everything writes the exclude list, brings the index in line with
 * the files and yields their tree; record_version, changes_since and restore_version compare or
 * commit that tree. libgit2 handles are held in GitPtr so they are freed on every exit, including
 * exceptions.
 */
#include "files/history.hpp"

#include <git2.h>
#include <time.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "files/project_tree.hpp"
#include "http/api.hpp"
#include "util/atomic_file.hpp"

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;

// A commit message whose last line starts with this prefix carries the engine name after it.
constexpr std::string_view kEngineLine = "Tessary-Engine: ";
// ensure_excludes appends its block only when this marker is absent, so the block is written once
// and the user's own lines are kept.
constexpr std::string_view kExcludeMarker = "# Left out of the history by Tessary";
constexpr const char* kAuthorName = "Tessary";
constexpr const char* kAuthorEmail = "tessary@localhost";
constexpr std::size_t kShortSha = 7;

// Deleter that calls the matching libgit2 free function, so a unique_ptr can own any libgit2
// handle.
template <typename T, void (*Free)(T*)>
struct GitFree {
  void operator()(T* object) const { Free(object); }
};
template <typename T, void (*Free)(T*)>
using GitPtr = std::unique_ptr<T, GitFree<T, Free>>;

using Repository = GitPtr<git_repository, git_repository_free>;
using Commit = GitPtr<git_commit, git_commit_free>;
using Tree = GitPtr<git_tree, git_tree_free>;
using Index = GitPtr<git_index, git_index_free>;
using Diff = GitPtr<git_diff, git_diff_free>;
using Signature = GitPtr<git_signature, git_signature_free>;
using Reference = GitPtr<git_reference, git_reference_free>;

void ensure_library() {
  static std::once_flag once;
  // libgit2 must be initialised before any other call; call_once makes this happen once per
  // process even when several threads get here first.
  std::call_once(once, [] { git_libgit2_init(); });
}

void check(int result, std::string_view what) {
  // libgit2 reports failure as a negative result, which becomes an exception such as "cannot
  // record the files: <libgit2 message>".
  if (result >= 0) return;
  const git_error* error = git_error_last();
  throw std::runtime_error("cannot " + std::string(what) + ": " +
                           (error != nullptr && error->message != nullptr ? error->message : "git failed"));
}

// Operations on one project's history run one at a time.
std::mutex& lock_for(const fs::path& folder) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::error_code ignored;
  // The key is the weakly canonical path, so two spellings of the same folder share one mutex.
  // Entries are never removed, so the returned reference stays valid.
  const std::string key = fs::weakly_canonical(folder, ignored).string();
  std::lock_guard lock(guard);
  auto& entry = locks[key];
  if (!entry) entry = std::make_unique<std::mutex>();
  return *entry;
}

std::string folder_text(const fs::path& folder) {
  std::string text = fs::weakly_canonical(folder).string();
  // The trailing slash makes comparisons exact by part: "/p/app/" is a prefix of "/p/app/.git/"
  // but not of "/p/app2/.git/".
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

// The project's own repository, never one of a folder above it, and only when its files are the project's.
Repository open_repository(const fs::path& folder, bool create) {
  ensure_library();
  git_repository* raw = nullptr;
  // NO_SEARCH keeps libgit2 from walking up to a repository in a parent folder.
  const int result = git_repository_open_ext(&raw, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (result == GIT_ENOTFOUND) {
    // Only callers that record a version create the history; readers get null and treat it as an
    // empty history.
    if (!create) return nullptr;
    git_repository_init_options options = GIT_REPOSITORY_INIT_OPTIONS_INIT;
    options.flags = GIT_REPOSITORY_INIT_NO_REINIT;
    options.initial_head = "main";
    check(git_repository_init_ext(&raw, folder.c_str(), &options), "start the project's history");
  } else {
    check(result, "open the project's history");
  }
  Repository repo(raw);
  const char* workdir = git_repository_workdir(repo.get());
  const std::string expected = folder_text(folder);
  // A bare repository has no work tree (null). The work tree must be exactly the folder, and the
  // git folder must lie under it.
  if (workdir == nullptr || folder_text(workdir) != expected ||
      folder_text(git_repository_path(repo.get())).rfind(expected, 0) != 0) {
    throw Error(ErrorKind::conflict,
                "The project's history is kept outside its folder, so Tessary leaves it alone.");
  }
  return repo;
}

void ensure_excludes(git_repository* repo) {
  const fs::path info = fs::path(git_repository_path(repo)) / "info";
  const fs::path file = info / "exclude";
  std::string content = read_file(file).value_or("");
  if (content.find(kExcludeMarker) != std::string::npos) return;
  if (!content.empty() && content.back() != '\n') content += '\n';
  content += std::string(kExcludeMarker) + "\n";
  // Names from left_out_anywhere become "name/" and match at any depth; names from left_out_at_top
  // become "/name/" and match only at the project root.
  for (const auto name : left_out_anywhere()) content += std::string(name) + "/\n";
  for (const auto name : left_out_at_top()) content += "/" + std::string(name) + "/\n";
  content += ".tessary-write-*\n";  // a file that was being written when the service stopped
  fs::create_directories(info);
  write_file_atomically(file, content);
}

// Puts the project's files as they are now into the index and returns the tree they make.
git_oid stage_everything(git_repository* repo) {
  ensure_excludes(repo);
  git_index* raw = nullptr;
  check(git_repository_index(&raw, repo), "read the project's history");
  Index index(raw);
  char star[] = "*";
  char* patterns[] = {star};
  const git_strarray all{patterns, 1};
  // add_all picks up new and modified files while honouring the excludes; update_all drops files
  // deleted from disk. This replaces whatever the repository's index held before.
  check(git_index_add_all(index.get(), &all, GIT_INDEX_ADD_DEFAULT, nullptr, nullptr), "record the files");
  check(git_index_update_all(index.get(), &all, nullptr, nullptr), "record the files");
  check(git_index_write(index.get()), "record the files");
  git_oid tree{};
  check(git_index_write_tree(&tree, index.get()), "record the files");
  return tree;
}

Commit head_commit(git_repository* repo) {
  git_reference* raw = nullptr;
  const int result = git_repository_head(&raw, repo);
  // A fresh repository with no commits has an unborn HEAD; this returns null instead of throwing.
  if (result == GIT_EUNBORNBRANCH || result == GIT_ENOTFOUND) return nullptr;
  check(result, "read the project's history");
  Reference head(raw);
  git_object* object = nullptr;
  check(git_reference_peel(&object, head.get(), GIT_OBJECT_COMMIT), "read the project's history");
  return Commit(reinterpret_cast<git_commit*>(object));
}

std::string sha_of(const git_oid* oid) {
  // Room for 40 hexadecimal characters plus the terminating NUL.
  char text[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(text, sizeof text, oid);
  return text;
}

std::string iso_time(git_time_t seconds) {
  const time_t when = static_cast<time_t>(seconds);
  struct tm parts {};
  // The commit's own time-zone offset is ignored; the time is shown in UTC, so 0 becomes
  // "1970-01-01T00:00:00Z".
  gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string first_line(std::string_view message) {
  return std::string(message.substr(0, message.find('\n')));
}

std::string commit_new(git_repository* repo, const git_oid& tree_id, const std::string& message,
                       git_commit* parent) {
  // The user's own git identity when there is one, else Tessary's.
  git_signature* raw_signature = nullptr;
  // git_signature_default fails when no user name or email is configured for the repository.
  if (git_signature_default(&raw_signature, repo) != 0) {
    check(git_signature_now(&raw_signature, kAuthorName, kAuthorEmail), "record a version");
  }
  Signature signature(raw_signature);
  git_tree* raw_tree = nullptr;
  check(git_tree_lookup(&raw_tree, repo, &tree_id), "record a version");
  Tree tree(raw_tree);
  const git_commit* parents[] = {parent};
  git_oid id{};
  // Moves HEAD to the new commit. With a null parent the count is 0, which makes a root commit.
  check(git_commit_create(&id, repo, "HEAD", signature.get(), signature.get(), nullptr, message.c_str(),
                          tree.get(), parent != nullptr ? 1 : 0, parents),
        "record a version");
  return sha_of(&id);
}

Tree tree_of(git_commit* commit) {
  git_tree* raw = nullptr;
  check(git_commit_tree(&raw, commit), "read a version");
  return Tree(raw);
}

// The difference between a version and the one before it.
Diff diff_of(git_repository* repo, git_commit* commit) {
  Tree tree = tree_of(commit);
  // A first version has no parent, so the null parent tree makes every file count as added.
  Tree parent_tree;
  if (git_commit_parentcount(commit) > 0) {
    git_commit* raw_parent = nullptr;
    check(git_commit_parent(&raw_parent, commit, 0), "read a version");
    Commit parent(raw_parent);
    parent_tree = tree_of(parent.get());
  }
  git_diff_options options = GIT_DIFF_OPTIONS_INIT;
  git_diff* raw = nullptr;
  check(git_diff_tree_to_tree(&raw, repo, parent_tree.get(), tree.get(), &options), "compare versions");
  return Diff(raw);
}

bool is_version_text(std::string_view text) {
  // The id is checked as 4 to 40 hexadecimal characters before libgit2 sees it, so bad input gives
  // an invalid-request error. The message echoes at most 64 characters of it.
  if (text.size() < 4 || text.size() > GIT_OID_HEXSZ) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

Commit find_version(git_repository* repo, std::string_view text) {
  if (!is_version_text(text)) {
    throw Error(ErrorKind::invalid, "\"" + std::string(text.substr(0, 64)) +
                                        "\" is not a version id (4 to 40 hexadecimal characters).");
  }
  git_oid oid{};
  check(git_oid_fromstrn(&oid, text.data(), text.size()), "read a version id");
  git_commit* raw = nullptr;
  // The given length lets a short prefix such as "a1b2" match. A prefix shared by several commits
  // is reported as ambiguous rather than picked.
  const int result = git_commit_lookup_prefix(&raw, repo, &oid, text.size());
  if (result == GIT_ENOTFOUND) {
    throw Error(ErrorKind::not_found,
                "There is no version " + std::string(text) + " in this project's history.");
  }
  if (result == GIT_EAMBIGUOUS) {
    throw Error(ErrorKind::invalid,
                "More than one version starts with " + std::string(text) + "; give more of its id.");
  }
  check(result, "read a version");
  return Commit(raw);
}

// The changes of a diff, as the history tells them.
std::vector<VersionChange> changes_of(git_diff* diff) {
  std::vector<VersionChange> changes;
  for (std::size_t i = 0; i < git_diff_num_deltas(diff); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff, i);
    // Added and deleted entries take the path from the side that exists. Every other status takes
    // the new path. No rename detection runs, so a moved file shows as one removed and one added.
    switch (delta->status) {
      case GIT_DELTA_ADDED:
        changes.push_back({"added", delta->new_file.path});
        break;
      case GIT_DELTA_DELETED:
        changes.push_back({"removed", delta->old_file.path});
        break;
      default:
        changes.push_back({"changed", delta->new_file.path});
        break;
    }
  }
  return changes;
}

}  // namespace

// Trailing line breaks and spaces are trimmed, and only the last line is examined. Example: "Add
// cube\n\nTessary-Engine: x\n" gives engine "x". The text is cut at index 9, the break before that
// line, and trimming leaves "Add cube".
SplitMessage split_engine_line(std::string_view message) {
  std::string text(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  SplitMessage split;
  const auto line_start = text.rfind('\n');
  const std::size_t start = line_start == std::string::npos ? 0 : line_start + 1;
  if (text.compare(start, kEngineLine.size(), kEngineLine) == 0) {
    split.engine = text.substr(start + kEngineLine.size());
    // When the message is only the engine line, start is 0 and the message becomes empty.
    text.erase(start == 0 ? 0 : start - 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
  }
  split.message = std::move(text);
  return split;
}

// Inverse of split_engine_line: ("Add cube", "x") gives "Add cube\n\nTessary-Engine: x\n". An
// empty message becomes "Changes", and an empty engine adds no line.
std::string with_engine_line(std::string_view message, std::string_view engine) {
  std::string text(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "Changes";
  // An engine name is one line of text.
  std::string name;
  for (const char c : engine) name.push_back(c == '\n' || c == '\r' ? ' ' : c);
  if (!name.empty()) text += "\n\n" + std::string(kEngineLine) + name;
  return text + "\n";
}

std::vector<Version> list_versions(const fs::path& folder, std::size_t limit) {
  std::lock_guard lock(lock_for(folder));
  std::vector<Version> versions;
  Repository repo = open_repository(folder, false);
  if (!repo) return versions;
  Commit commit = head_commit(repo.get());
  // Follows first parents back from HEAD. files is the number of paths that differ from that
  // parent.
  while (commit && versions.size() < limit) {
    const SplitMessage split = split_engine_line(git_commit_message(commit.get()));
    Version version;
    version.sha = sha_of(git_commit_id(commit.get()));
    version.message = split.message;
    version.engine = split.engine;
    version.at = iso_time(git_commit_time(commit.get()));
    version.files = git_diff_num_deltas(diff_of(repo.get(), commit.get()).get());
    versions.push_back(std::move(version));
    if (git_commit_parentcount(commit.get()) == 0) break;
    git_commit* raw_parent = nullptr;
    check(git_commit_parent(&raw_parent, commit.get(), 0), "read the project's history");
    commit.reset(raw_parent);
  }
  return versions;
}

std::vector<VersionChange> version_changes(const fs::path& folder, std::string_view version) {
  std::lock_guard lock(lock_for(folder));
  Repository repo = open_repository(folder, false);
  if (!repo)
    throw Error(ErrorKind::not_found,
                "There is no version " + std::string(version) + " in this project's history.");
  Commit commit = find_version(repo.get(), version);
  return changes_of(diff_of(repo.get(), commit.get()).get());
}

std::vector<VersionChange> changes_since(const fs::path& folder, std::string_view version) {
  std::lock_guard lock(lock_for(folder));
  // With an empty version the history is created if missing and the comparison is against nothing,
  // so every current file is added; a named version needs an existing history.
  Repository repo = open_repository(folder, version.empty());
  if (!repo)
    throw Error(ErrorKind::not_found,
                "There is no version " + std::string(version) + " in this project's history.");
  Tree before;
  if (!version.empty()) before = tree_of(find_version(repo.get(), version).get());
  const git_oid now_id = stage_everything(repo.get());
  git_tree* raw_now = nullptr;
  check(git_tree_lookup(&raw_now, repo.get(), &now_id), "compare the files");
  const Tree now(raw_now);
  git_diff_options options = GIT_DIFF_OPTIONS_INIT;
  git_diff* raw = nullptr;
  check(git_diff_tree_to_tree(&raw, repo.get(), before.get(), now.get(), &options), "compare the files");
  return changes_of(Diff(raw).get());
}

RestoreOutcome restore_version(const fs::path& folder, std::string_view version) {
  std::lock_guard lock(lock_for(folder));
  Repository repo = open_repository(folder, false);
  if (!repo)
    throw Error(ErrorKind::not_found,
                "There is no version " + std::string(version) + " in this project's history.");
  Commit target = find_version(repo.get(), version);
  const std::string short_sha = sha_of(git_commit_id(target.get())).substr(0, kShortSha);

  const git_oid now = stage_everything(repo.get());
  // The files already match the target, so nothing is committed; changed is false and sha is
  // empty.
  if (git_oid_equal(&now, git_commit_tree_id(target.get()))) return {};

  Commit head = head_commit(repo.get());
  // Unsaved work, or a history with no commits yet, is committed first so the forced checkout
  // below cannot lose it. HEAD is then read again so the restore commit follows it.
  if (!head || !git_oid_equal(&now, git_commit_tree_id(head.get()))) {
    commit_new(repo.get(), now, "Changes before restoring " + short_sha + "\n", head.get());
    head = head_commit(repo.get());
  }

  // The newest version is the baseline: what it holds and the target does not goes away.
  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
  // FORCE overwrites changed files and removes tracked files the target lacks; the excluded
  // folders are left alone.
  options.checkout_strategy = GIT_CHECKOUT_FORCE;
  check(git_checkout_tree(repo.get(), reinterpret_cast<const git_object*>(target.get()), &options),
        "put the files back");
  // Staging again brings the index in line with the restored files before they are committed.
  const git_oid restored = stage_everything(repo.get());
  const SplitMessage split = split_engine_line(git_commit_message(target.get()));
  RestoreOutcome outcome;
  outcome.changed = true;
  outcome.sha = commit_new(repo.get(), restored,
                           "Restore " + short_sha + ": " + first_line(split.message) + "\n", head.get());
  return outcome;
}

std::optional<std::string> record_version(const fs::path& folder, std::string_view message,
                                          std::string_view engine) {
  std::lock_guard lock(lock_for(folder));
  Repository repo = open_repository(folder, true);
  const git_oid tree = stage_everything(repo.get());
  Commit head = head_commit(repo.get());
  // Unchanged files record nothing and return nullopt.
  if (head && git_oid_equal(&tree, git_commit_tree_id(head.get()))) return std::nullopt;
  if (!head) {
    git_tree* raw = nullptr;
    check(git_tree_lookup(&raw, repo.get(), &tree), "record a version");
    const Tree staged(raw);
    // A first version is made only when some file is left after the excludes; otherwise nothing is
    // recorded.
    if (git_tree_entrycount(staged.get()) == 0) return std::nullopt;
  }
  return commit_new(repo.get(), tree, with_engine_line(message, engine), head.get());
}

}  // namespace tessary::agent
