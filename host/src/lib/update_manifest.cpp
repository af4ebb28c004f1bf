/*
 * Turns a manifest body into a CheckResult, and a release's signature text into a minisign
 * signature tied to the configured key. read_manifest fails, in order, on an unreadable running
 * version, JSON that is not an object, or a missing or unparsable version. It returns NoUpdate for
 * a version that is not newer. Only a newer version must also have this build's platform entry
 * with an http(s) url and a non-empty signature.
 */
#include "update_manifest.hpp"

#include "config.hpp"
#include "update_version.hpp"

namespace tessary::update {

nlohmann::json to_json(const Release& release) {
  // pubDate is written as JSON null when the manifest had no string pub_date, so the key is always
  // present.
  return {{"version", release.version},
          {"currentVersion", release.current_version},
          {"notes", release.notes},
          {"pubDate", release.pub_date ? nlohmann::json(*release.pub_date) : nlohmann::json(nullptr)}};
}

CheckResult read_manifest(std::string_view body, std::string_view current_text) {
  auto current_version = Version::parse(current_text);
  if (!current_version) return Failure{"the running version is not a version number"};
  auto manifest = nlohmann::json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object())
    return Failure{"the release manifest is not valid JSON"};
  auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string())
    return Failure{"the release manifest names no version"};
  std::string text(trim(version->get<std::string>()));
  auto parsed = Version::parse(text);
  if (!parsed) return Failure{"the release manifest's version \"" + text + "\" is not a version number"};
  // This runs before the platform entry is read, so a manifest lacking this platform still gives
  // NoUpdate when it is not newer; "1.2" against a running "1.2.0" compares equal and gives
  // NoUpdate.
  if (*parsed <= *current_version) return NoUpdate{};

  Release release;
  // Only one leading v is dropped; pre-release and build metadata stay, so " v1.3.0-rc.1+b7 " is
  // stored as "1.3.0-rc.1+b7".
  release.version = text.starts_with('v') || text.starts_with('V') ? text.substr(1) : text;
  release.current_version = std::string(current_text);
  if (auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string())
    release.notes = *notes;
  if (auto date = manifest.find("pub_date"); date != manifest.end() && date->is_string()) {
    release.pub_date = date->get<std::string>();
  }
  auto platforms = manifest.find("platforms");
  const nlohmann::json* platform = nullptr;
  if (platforms != manifest.end() && platforms->is_object()) {
    if (auto found = platforms->find(kPlatform); found != platforms->end() && found->is_object())
      platform = &*found;
  }
  if (!platform) return Failure{std::string("the release has no download for ") + kPlatform};
  auto url = platform->find("url");
  auto signature = platform->find("signature");
  if (url == platform->end() || !url->is_string() || !config::address_origin(url->get<std::string>())) {
    return Failure{"the release's download address is not an http(s) address"};
  }
  if (signature == platform->end() || !signature->is_string() || signature->get<std::string>().empty()) {
    return Failure{"the release has no signature"};
  }
  release.url = *url;
  release.signature = *signature;
  return release;
}

std::variant<minisign::Signature, Failure> signature_for(const Release& release,
                                                         const minisign::PublicKey& key) {
  auto signature = minisign::parse_signature(release.signature);
  if (auto* error = std::get_if<minisign::Error>(&signature)) return Failure{error->message};
  // A signature whose key id differs from the configured key's is refused here with
  // minisign::kOtherKey.
  if (std::get<minisign::Signature>(signature).key_id != key.key_id) return Failure{minisign::kOtherKey};
  return std::get<minisign::Signature>(std::move(signature));
}

}  // namespace tessary::update
