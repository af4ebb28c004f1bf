// The updater: asks the release manifest whether a newer version exists, downloads the release with progress
// notices and checks its minisign signature before anything else, and then replaces the files of the
// installed bundle from it, all of them or none. Everything runs asynchronously on the GLib main context the
// Updater was created on, and every callback is called there. Once the Updater is destroyed no callback is
// called.
//
// The parts, each with its own contract: update_version (version numbers), update_manifest (the manifest and
// the release's signature), update_archive (unpacking), update_bundle (the swap and its rollback),
// update_jobs (the asynchronous operations and their notices). This is where they are put together.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "update_bundle.hpp"
#include "update_jobs.hpp"
#include "update_manifest.hpp"
#include "update_version.hpp"

namespace tessary {

class Updater {
 public:
  using Settings = update::Settings;
  using CheckDone = update::CheckDone;
  using NoticeHandler = update::NoticeHandler;
  using DownloadDone = update::DownloadDone;
  using InstallDone = update::InstallDone;

  // Fails with the reason when the address is not http(s), the public key or the version do not parse, or
  // the bundle folder is not an absolute path.
  static std::variant<std::unique_ptr<Updater>, std::string> create(Settings settings);

  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  const Settings& settings() const;

  // Asks the manifest whether a newer release exists.
  void check(CheckDone done);
  // Downloads the release beside the bundle and checks its signature; a file that fails the check is deleted.
  void download(const update::Release& release, NoticeHandler notices, DownloadDone done);
  // Unpacks the release into a staging folder beside the bundle, checks that it holds the executable
  // `tessary`, then replaces the bundle's entries with it (see replace_bundle).
  void install(VerifiedDownload download, InstallDone done);
  void download_and_install(const update::Release& release, NoticeHandler notices, InstallDone done);

  // Stops every running operation; each one's done callback is called with "the update was cancelled",
  // unless it has already replaced the bundle's files.
  void cancel();

 private:
  explicit Updater(std::shared_ptr<update::Core> core);
  std::shared_ptr<update::Core> core_;
};

}  // namespace tessary
