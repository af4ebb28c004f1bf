/*
 * Validates the Settings, builds the shared Core and forwards each Updater call to the update
 * jobs. create checks, in order, for a blank address, an address that is not http(s) or that
 * libsoup will not build a GET for, the public key, the running version and the bundle path. It
 * returns the first reason as text and makes a Core only when every check passes. The destructor
 * detaches the Core so that no callback runs after the Updater is gone.
 */
#include "updater.hpp"

#include <libsoup/soup.h>

#include <utility>

#include "config.hpp"
#include "gobject.hpp"
#include "minisign.hpp"

namespace tessary {

std::variant<std::unique_ptr<Updater>, std::string> Updater::create(Settings settings) {
  if (update::trim(settings.manifest_url).empty()) return std::string("no update address is configured");
  if (!config::address_origin(settings.manifest_url) ||
      !adopt(soup_message_new("GET", settings.manifest_url.c_str()))) {
    return "the update address is not an http(s) address: " + settings.manifest_url;
  }
  auto key = minisign::parse_public_key(settings.public_key);
  if (auto* error = std::get_if<minisign::Error>(&key)) return error->message;
  auto current = update::Version::parse(settings.current_version);
  if (!current) return "the running version \"" + settings.current_version + "\" is not a version number";
  settings.bundle = settings.bundle.lexically_normal();
  // A trailing slash leaves an empty filename after normalizing, so "/opt/tessary/" becomes
  // "/opt/tessary"; a root such as "/" still has no filename and is refused below.
  if (!settings.bundle.has_filename()) settings.bundle = settings.bundle.parent_path();
  if (!settings.bundle.is_absolute() || !settings.bundle.has_filename()) {
    return "the application folder \"" + settings.bundle.string() + "\" is not an absolute path";
  }
  return std::unique_ptr<Updater>(
      new Updater(update::make_core(std::move(settings), std::get<minisign::PublicKey>(key))));
}

Updater::Updater(std::shared_ptr<update::Core> core) : core_(std::move(core)) {}

Updater::~Updater() {
  update::detach(*core_);
}

const Updater::Settings& Updater::settings() const {
  return update::settings_of(*core_);
}

void Updater::cancel() {
  update::cancel_all(*core_);
}

void Updater::check(CheckDone done) {
  update::start_check(core_, std::move(done));
}

void Updater::download(const update::Release& release, NoticeHandler notices, DownloadDone done) {
  update::start_download(core_, release, std::move(notices), std::move(done));
}

void Updater::install(VerifiedDownload download, InstallDone done) {
  update::start_install(core_, std::move(download), std::move(done));
}

void Updater::download_and_install(const update::Release& release, NoticeHandler notices, InstallDone done) {
  update::start_download(core_, release, std::move(notices),
                         [core = core_, done](std::variant<VerifiedDownload, update::Failure> result) {
                           if (auto* failure = std::get_if<update::Failure>(&result))
                             return done(failure->message);
                           update::start_install(core, std::get<VerifiedDownload>(std::move(result)), done);
                         });
}

}  // namespace tessary
