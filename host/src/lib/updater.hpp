// The updater: asks the release manifest whether a newer version exists, downloads the release with progress
// notices and checks its minisign signature before anything else, and then replaces the files of the
// installed bundle from it, all of them or none. Everything runs asynchronously on the GLib main context the
// Updater was created on, and every callback is called there. Once the Updater is destroyed no callback is
// called.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessary {
namespace update {

// The manifest entry this build installs from.
#if defined(__x86_64__)
inline constexpr const char* kPlatform = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr const char* kPlatform = "linux-aarch64";
#else
inline constexpr const char* kPlatform = "linux-unknown";
#endif

// A version number: dot-separated numeric parts (missing parts count as 0), an optional pre-release after "-"
// that makes it older than its release, and build metadata after "+" that is ignored. A leading "v" is
// allowed.
class Version {
 public:
  static std::optional<Version> parse(std::string_view text);
  friend std::weak_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }

 private:
  std::vector<std::uint64_t> numbers_;
  std::vector<std::string> pre_release_;
};

// A newer release, as the manifest describes it.
struct Release {
  std::string version;
  std::string current_version;
  std::string notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // base64 of the minisign signature file's text
};

struct NoUpdate {};
struct Failure {
  std::string message;
};
using CheckResult = std::variant<Release, NoUpdate, Failure>;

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

// What the page sees: {version, currentVersion, notes, pubDate (null when absent)} and
// {event: "Started", data: {contentLength}} / {event: "Progress", data: {chunkLength}} / {event: "Finished"}.
nlohmann::json to_json(const Release& release);
nlohmann::json to_json(const Notice& notice);

// Reads a release manifest: a Release when it names a version newer than `current_version`, NoUpdate when
// it names the same or an older one, a Failure when it is not a usable manifest.
CheckResult read_manifest(std::string_view body, std::string_view current_version);

// Moves every top-level entry of `staging` into `bundle`, replacing the entry of the same name; entries only
// the bundle has stay. Files are replaced by one rename each, folders by moving the old one aside into a
// folder beside the bundle and the new one in. Either everything is replaced, or after a failure every entry
// is put back as it was and the reason is returned. `rename` is rename(2) unless a test gives another.
using Rename = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;
std::optional<std::string> replace_bundle(const std::filesystem::path& bundle,
                                          const std::filesystem::path& staging, const Rename& rename = {});

struct Core;

}  // namespace update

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
  friend struct update::Core;  // only the updater makes one, after the check passed
  VerifiedDownload(update::Release release, std::filesystem::path file);

  update::Release release_;
  std::filesystem::path file_;
};

class Updater {
 public:
  struct Settings {
    std::string manifest_url;      // http(s) address of the release manifest
    std::string public_key;        // base64 of a minisign public key file's text
    std::string current_version;   // the running version
    std::filesystem::path bundle;  // the folder holding tessary, tessary-agent and templates
  };

  using CheckDone = std::function<void(update::CheckResult result)>;
  using NoticeHandler = std::function<void(const update::Notice& notice)>;
  using DownloadDone = std::function<void(std::variant<VerifiedDownload, update::Failure> result)>;
  // Nothing when the update is installed, else the reason.
  using InstallDone = std::function<void(std::optional<std::string> error)>;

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
