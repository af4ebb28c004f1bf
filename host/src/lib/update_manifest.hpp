// The release manifest: what a newer release is, read from the manifest's JSON, and the signature it must be
// downloaded with. Pure, no I/O; fetching it is the jobs' part.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "minisign.hpp"

namespace tessary::update {

// The manifest entry this build installs from.
#if defined(__x86_64__)
inline constexpr const char* kPlatform = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr const char* kPlatform = "linux-aarch64";
#else
inline constexpr const char* kPlatform = "linux-unknown";
#endif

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

// What the page sees: {version, currentVersion, notes, pubDate (null when absent)}.
nlohmann::json to_json(const Release& release);

// Reads a release manifest: a Release when it names a version newer than `current_version`, NoUpdate when
// it names the same or an older one, a Failure when it is not a usable manifest.
CheckResult read_manifest(std::string_view body, std::string_view current_version);

// The release's signature when it parses and was made with `key`, else the reason. Read before the download:
// a release that cannot pass the check is not worth downloading.
std::variant<minisign::Signature, Failure> signature_for(const Release& release,
                                                         const minisign::PublicKey& key);

}  // namespace tessary::update
