// The updater's asynchronous operations: checking the manifest, downloading a release with progress notices
// and checking its signature, installing it (unpack, check, swap). Each operation runs on the GLib main
// context it was started on and calls back there, never inside the call that started it. An operation keeps
// the shared state (Core) alive until it ends; once the owner detaches, nothing more is called back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "minisign.hpp"
#include "update_manifest.hpp"

namespace tessary {
namespace update {
struct Core;
}

// A downloaded release whose signature has been checked. Its file lies beside the bundle and is removed when
// this is destroyed without being installed.
class VerifiedDownload {
 public:
  ~VerifiedDownload();
  VerifiedDownload(VerifiedDownload&& other) noexcept;
  VerifiedDownload& operator=(VerifiedDownload&& other) noexcept;
  VerifiedDownload(const VerifiedDownload&) = delete;
  VerifiedDownload& operator=(const VerifiedDownload&) = delete;

  const update::Release& release() const { return release_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  friend struct update::Core;  // only the download job makes one, after the check passed
  VerifiedDownload(update::Release release, std::filesystem::path file);

  update::Release release_;
  std::filesystem::path file_;
};

namespace update {

struct Settings {
  std::string manifest_url;      // http(s) address of the release manifest
  std::string public_key;        // base64 of a minisign public key file's text
  std::string current_version;   // the running version
  std::filesystem::path bundle;  // the folder holding tessary, tessary-agent and templates
};

// Progress notices of a download: one Started, a Progress per chunk received, one Finished when every byte
// is in (the signature is checked after it).
struct Started {
  std::optional<std::uint64_t> content_length;
};
struct Progress {
  std::uint64_t chunk_length;
};
struct Finished {};
using Notice = std::variant<Started, Progress, Finished>;

// {event: "Started", data: {contentLength}} / {event: "Progress", data: {chunkLength}} / {event: "Finished"}.
nlohmann::json to_json(const Notice& notice);

using CheckDone = std::function<void(CheckResult result)>;
using NoticeHandler = std::function<void(const Notice& notice)>;
using DownloadDone = std::function<void(std::variant<VerifiedDownload, Failure> result)>;
// Nothing when the update is installed, else the reason.
using InstallDone = std::function<void(std::optional<std::string> error)>;

inline constexpr const char* kCancelled = "the update was cancelled";

// `settings` must already be valid (an http(s) address, an absolute bundle folder).
std::shared_ptr<Core> make_core(Settings settings, const minisign::PublicKey& key);
const Settings& settings_of(const Core& core);

void start_check(const std::shared_ptr<Core>& core, CheckDone done);
// Downloads beside the bundle and checks the signature; a file that fails the check is deleted.
void start_download(const std::shared_ptr<Core>& core, const Release& release, NoticeHandler notices,
                    DownloadDone done);
// Unpacks into a staging folder beside the bundle, checks that it holds the executable `tessary`, then
// replaces the bundle's entries with it (see replace_bundle). One install at a time.
void start_install(const std::shared_ptr<Core>& core, VerifiedDownload download, InstallDone done);

// Every running operation ends with kCancelled, unless it has already begun replacing the bundle's files.
void cancel_all(Core& core);
// Cancels everything and calls nothing back from now on, also for operations started later.
void detach(Core& core);

}  // namespace update
}  // namespace tessary
