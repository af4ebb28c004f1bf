/*
 * Makes a world with the hosted service and installs it in the project's worlds folder. generate
 * sends the prompt, checks the reply's id and file list, and downloads each file into a hidden
 * staging folder, keeping a running total under kMaxWorldBytes. It then rewrites world.json to
 * mark the world as generated and moves the folder into place with a rename that never replaces.
 * Staging removes the folder whenever generate leaves without calling keep, so a thrown error
 * leaves no partial world behind. A cancel is reported as `conflict`, service problems as
 * `upstream`, local file failures as `failed`, and an oversized world as `too_large`.
 */
#include "agent/hosted_worlds.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

#include "llm/transport.hpp"
#include "media/worlds.hpp"
#include "util/fd_io.hpp"
#include "util/json_depth.hpp"
#include "util/secure.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace tessary::agent::runs {

namespace {

// Caps both the JSON reply to the request and the world.json read back from disk.
constexpr std::size_t kMaxReplyBytes = 256 * 1024;
constexpr std::size_t kMaxIdChars = 64;
// Tries the base name, then "-2" up to "-999".
constexpr int kMaxNameTries = 999;

// What the hosted service said went wrong: its `error`, else the status.
std::string refusal_text(long status, const std::string& body) {
  // Unlike other errors, a 401 is answered before the body is read, with the next step spelled out
  // for whoever reads the message.
  if (status == 401) {
    return "the hosted service wants the person signed in again (HTTP 401): ask them to sign in to their "
           "Tessary account in Settings, then try again";
  }
  const Json reply = Json::parse(body, nullptr, false);
  if (reply.is_object()) {
    const auto error = reply.find("error");
    if (error != reply.end() && error->is_string() && !error->get<std::string>().empty()) {
      return "the hosted service answered HTTP " + std::to_string(status) + ": " + error->get<std::string>();
    }
  }
  return "the hosted service answered HTTP " + std::to_string(status);
}

// The id is spliced into the download URL, so only letters, digits, '-' and '_' pass, which cannot
// add path segments or a query.
bool plain_id(const std::string& id) {
  if (id.empty() || id.size() > kMaxIdChars) return false;
  for (const char c : id) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '_') return false;
  }
  return true;
}

// A file name the world may hold: one plain name, not hidden.
bool plain_file_name(const std::string& name) {
  // check_name reports a rejected name by throwing Error; here that becomes false. Names starting
  // with a dot are refused as well.
  try {
    check_name(name, "world file name");
  } catch (const Error&) {
    return false;
  }
  return !name.starts_with(".");
}

// Removes the staging folder unless the world was moved into place.
class Staging {
 public:
  // The constructor creates the folder at once, so a failed make_folder means no Staging and
  // nothing to remove. The guard is held by reference and must outlive this object. Deleting
  // copies means only one object can remove the folder.
  Staging(const PathGuard& project, std::string relative)
      : project_(project), relative_(std::move(relative)), real_(project.make_folder(relative_)) {}
  ~Staging() {
    if (keep_) return;
    // The destructor often runs while another error unwinds, and throwing there would terminate
    // the program, so any failure is swallowed.
    try {
      project_.remove(relative_);
    } catch (const std::exception&) {  // nothing more to do about a folder that cannot go
    }
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  const std::filesystem::path& real() const { return real_; }
  const std::string& relative() const { return relative_; }
  void keep() { keep_ = true; }

 private:
  const PathGuard& project_;
  std::string relative_;
  std::filesystem::path real_;
  bool keep_ = false;
};

// A world's folder name from words. The worlds' namer takes a file name and drops what follows its last dot;
// these words are no file name, so all of them count.
std::string folder_name(const std::string& words) {
  // Appending "." makes that added dot the last one, so "v1.2 forest" keeps ".2 forest" instead of
  // losing it.
  return world_name_for(words + ".");
}

}  // namespace

HostedWorlds::HostedWorlds(std::string hosted_url, std::string access_token, llm::CancelToken* cancel,
                           WorldLimits limits)
    : hosted_url_(std::move(hosted_url)),
      access_token_(std::move(access_token)),
      cancel_(cancel),
      limits_(limits) {}

GeneratedWorld HostedWorlds::generate(const PathGuard& project, const std::string& given_prompt,
                                      const std::optional<std::string>& given_name) const {
  const std::string prompt = trimmed(given_prompt);
  if (prompt.empty()) throw Error(ErrorKind::invalid, "Say what the world should be: the prompt is empty.");
  // Uses the same masking as Fast mode: an empty token would match everywhere, so short tokens are
  // left alone.
  const auto hide_token = [this](std::string text) {
    if (access_token_.size() >= 4) {
      for (auto at = text.find(access_token_); at != std::string::npos; at = text.find(access_token_, at)) {
        text.replace(at, access_token_.size(), "…");
      }
    }
    return text;
  };
  // Builds the error without throwing it, and every message passes through hide_token.
  const auto fail = [&](const std::string& why) -> Error {
    return Error(ErrorKind::upstream, hide_token("The world could not be made: " + why + "."));
  };
  const auto cancelled = [this] { return cancel_ != nullptr && cancel_->cancelled(); };

  // Ask for the world.
  llm::HttpRequest request;
  request.url = llm::join_url(hosted_url_, "/api/worlds");
  request.headers = {"Authorization: Bearer " + access_token_, "Content-Type: application/json",
                     "Accept: application/json"};
  request.body = Json{{"prompt", prompt}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  request.timeout_seconds = limits_.generate_timeout_seconds;
  const llm::HttpReply answered = llm::http_exchange_whole(request, kMaxReplyBytes, cancel_);
  const llm::HttpResult& asked = answered.result;
  const std::string& received = answered.body;
  const bool too_long = answered.too_long;
  // The token is checked too, which catches a cancel raised after the exchange had already
  // returned.
  if (asked.cancelled || cancelled()) throw Error(ErrorKind::conflict, "cancelled");
  if (!asked.failure.empty()) throw fail(asked.failure);
  if (asked.status >= 400) throw fail(refusal_text(asked.status, asked.error_body));
  // An oversized reply becomes a null Json, so it fails the object check below.
  const Json reply = too_long ? Json() : Json::parse(received, nullptr, false);
  if (!reply.is_object()) throw fail("the hosted service answered something that is not a world");
  const std::string id = reply.value("id", Json()).is_string() ? reply["id"].get<std::string>() : "";
  const Json files = reply.value("files", Json());
  if (!plain_id(id) || !files.is_array() || files.empty()) {
    throw fail("the hosted service answered something that is not a world");
  }
  if (files.size() > limits_.max_files) throw fail("the world has more files than a world may have");
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const Json& file : files) {
    const std::string name =
        file.is_object() && file.value("name", Json()).is_string() ? file["name"].get<std::string>() : "";
    // A duplicate name is refused here with the name in the message, before the O_EXCL open below
    // could fail on it.
    if (!plain_file_name(name) || !seen.insert(name).second) {
      throw fail("the hosted service named a world file that cannot be kept (\"" + name + "\")");
    }
    names.push_back(name);
  }
  if (!seen.contains("world.json")) throw fail("the world came without its world.json");

  // Its folder name: the one asked for, else the service's, else the prompt's.
  std::string base;
  // A blank given name falls through to the service's name, then to the prompt.
  if (given_name && !trimmed(*given_name).empty()) {
    base = folder_name(trimmed(*given_name));
  } else if (reply.value("name", Json()).is_string() && !reply["name"].get<std::string>().empty()) {
    base = folder_name(reply["name"].get<std::string>());
  } else {
    base = folder_name(prompt);
  }

  // Download every file into a hidden folder beside the worlds.
  const std::string worlds = std::string(kWorldsFolder);
  // The leading dot and random suffix keep the download apart from the installed worlds until the
  // rename.
  Staging staging(project, worlds + "/." + base + ".incoming-" + random_hex(6));
  // All later files are created through this handle, not the path, and O_NOFOLLOW refuses a
  // staging path that is a link.
  UniqueFd folder(::open(staging.real().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) throw Error(ErrorKind::failed, "Cannot make a folder for the world in the project.");
  std::uintmax_t total = 0;
  GeneratedWorld world;
  for (const std::string& name : names) {
    // O_EXCL and O_NOFOLLOW make the open fail on any existing name or link, instead of writing
    // through it.
    UniqueFd out(
        ::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) throw Error(ErrorKind::failed, "Cannot write " + name + " of the world in the project.");
    llm::HttpRequest download;
    download.url = llm::join_url(hosted_url_, "/api/worlds/" + id + "/files/" + name);
    download.headers = {"Authorization: Bearer " + access_token_};
    download.timeout_seconds = limits_.download_timeout_seconds;
    std::uintmax_t bytes = 0;
    bool over = false;
    std::string write_error;
    const llm::HttpResult got = llm::http_exchange(
        download,
        [&](std::string_view piece) {
          // Once over or failed, later pieces are dropped while the exchange finishes; both flags
          // are checked afterwards.
          if (over || !write_error.empty()) return;
          // The limit counts earlier files too. For example, with a 100 MB limit and 90 MB already
          // kept, a file whose pieces pass 10 MB sets `over`.
          if (total + bytes + piece.size() > kMaxWorldBytes) {
            over = true;
            return;
          }
          if (write_all_raw(out.get(), piece.data(), piece.size()) != 0) {
            // errno is read right after the failed write, before another call can change it.
            write_error = std::strerror(errno);
            return;
          }
          bytes += piece.size();
        },
        cancel_);
    if (got.cancelled || cancelled()) throw Error(ErrorKind::conflict, "cancelled");
    if (!got.failure.empty()) throw fail(got.failure);
    if (got.status >= 400) throw fail(refusal_text(got.status, got.error_body) + " (for " + name + ")");
    if (over) {
      throw Error(ErrorKind::too_large, "The world is larger than a world may be (" +
                                            std::to_string(kMaxWorldBytes / (1024 * 1024)) +
                                            " MB); it was not added.");
    }
    if (!write_error.empty()) {
      throw Error(ErrorKind::failed, "Cannot write " + name + " of the world in the project: " + write_error);
    }
    // A file's size joins the total only after its download succeeded.
    total += bytes;
    world.files.push_back({name, bytes});
  }

  // The description must be one the worlds list reads, naming a splat the world holds; it is kept as the
  // service wrote it, marked as generated and with the prompt it came from.
  std::string text;
  {
    UniqueFd in(::openat(folder.get(), "world.json", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) throw fail("the world came without its world.json");
    text = read_all(in.get(), "cannot read the world's world.json", kMaxReplyBytes);
  }
  // A text longer than the cap is treated as no object, so it fails with the message below.
  Json description = text.size() > kMaxReplyBytes ? Json() : parse_json(text);
  if (!description.is_object()) throw fail("the world's world.json is not a JSON object");
  const std::string splat =
      description.value("file", Json()).is_string() ? description["file"].get<std::string>() : "";
  // The splat named in world.json must be one of the downloaded names, so a description cannot
  // point outside the world.
  if (splat.empty() || !seen.contains(splat))
    throw fail("the world's world.json names no splat file it holds");
  description["own"] = false;
  if (!description.value("prompt", Json()).is_string()) description["prompt"] = prompt;
  world.description = description.dump(2) + "\n";
  // The file is rewritten only when the two-space dump plus a newline differs from the downloaded
  // bytes.
  if (world.description != text) project.write_file(staging.relative() + "/world.json", world.description);

  // Into place under a name no other world has; a world that appeared meanwhile keeps its name.
  for (int number = 1; number <= kMaxNameTries; ++number) {
    const std::string name = number == 1 ? base : base + "-" + std::to_string(number);
    const std::string target = worlds + "/" + name;
    if (project.exists(target)) continue;
    const std::filesystem::path into = project.existing(worlds) / name;
    if (::renameat2(AT_FDCWD, staging.real().c_str(), AT_FDCWD, into.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST || errno == ENOTEMPTY) continue;
      throw Error(ErrorKind::failed, std::string("Cannot put the world in place: ") + std::strerror(errno));
    }
    // Set only after the rename succeeds, so the destructor leaves the installed world alone.
    staging.keep();
    world.name = name;
    world.folder = target;
    return world;
  }
  // Reaching here leaves staging unkept, so its destructor deletes the downloaded files.
  throw Error(ErrorKind::conflict, "There are too many worlds named like \"" + base + "\".");
}

}  // namespace tessary::agent::runs
