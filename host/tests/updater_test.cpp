/*
 * Tests update::Version parsing and ordering, minisign key and signature parsing and verification,
 * the Updater against a ReleaseServer on the loopback interface, and update::replace_bundle. Each
 * UpdaterTest builds a bundle folder inside a Scratch root: an old host, agent and templates, plus
 * a notes.txt that no payload holds. Downloads and staging lie beside the bundle in that root, so
 * tests list its names to prove nothing is left over. Asynchronous calls take callbacks and are
 * driven to their answer with iterate_until on the default main context, where the server also
 * runs.
 */
#include "updater.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "minisign.hpp"
#include "update_fixtures.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Scratch;
using testing::TestKey;

// The version the updater is created with; manifests are compared against it.
constexpr const char* kCurrent = "0.15.4";

// ---------------------------------------------------------------------------------------------------------
// Versions

struct OrderCase {
  const char* older;
  const char* newer;
};

TEST(Version, OrdersNumericPartsNumericallyAndPreReleasesBeforeTheirRelease) {
  // Each pair shows one rule. Parts compare as numbers (0.15.10 after 0.15.5, 10.0.0 after 9.0.0).
  // A pre-release sorts before its release, yet 0.15.5-beta is still after 0.15.4. More
  // identifiers sort after fewer (alpha before alpha.1). Numeric identifiers sort before
  // alphanumeric ones and compare as numbers (beta.2 before beta.11). A missing patch counts as 0.
  const std::vector<OrderCase> cases{
      {"0.15.4", "0.15.5"},
      {"0.15.4", "0.15.10"},
      {"0.15.4", "0.16.0"},
      {"0.15.4", "1.0.0"},
      {"9.0.0", "10.0.0"},
      {"1.99.99", "2.0.0"},
      {"1.0.0-beta", "1.0.0"},
      {"1.0.0-rc.1", "v1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-1", "1.0.0-a"},
      {"0.15.4", "0.15.5-beta"},
      {"1.2", "1.2.1"},
  };
  for (const auto& c : cases) {
    auto older = update::Version::parse(c.older);
    auto newer = update::Version::parse(c.newer);
    ASSERT_TRUE(older && newer) << c.older << " " << c.newer;
    // Both operators are checked, since < and > are separate functions.
    EXPECT_TRUE(*older < *newer) << c.older << " < " << c.newer;
    EXPECT_TRUE(*newer > *older) << c.newer << " > " << c.older;
  }
}

TEST(Version, TreatsAPrefixBuildMetadataAndMissingPartsAsEqual) {
  // Equal pairs: a v or V prefix, build metadata after '+', a missing patch, a leading zero in a
  // numeric pre-release identifier and surrounding spaces make no difference.
  const std::vector<std::pair<const char*, const char*>> cases{
      {"0.15.4", "v0.15.4"},         {"1.0.0+build.7", "1.0.0"}, {"1.2", "1.2.0"},
      {"1.0.0-rc.01", "1.0.0-rc.1"}, {" 2.0.0 ", "V2.0.0"},
  };
  for (const auto& [a, b] : cases) {
    auto x = update::Version::parse(a);
    auto y = update::Version::parse(b);
    ASSERT_TRUE(x && y) << a << " " << b;
    EXPECT_TRUE(*x == *y) << a << " == " << b;
  }
}

TEST(Version, RefusesTextThatIsNotAVersion) {
  // Refused: nothing or only a prefix, empty parts, letters in the core, an empty pre-release
  // identifier or build, a leading minus, an inner space, a twenty-digit part and a character
  // outside letters, digits and '-'.
  for (const char* text : {"", "v", "1..2", "1.2.x", "1.0.0-", "1.0.0-beta..1", "-1.0", "1.0.0+", "1.0 beta",
                           "99999999999999999999.0", "1.0.0-bet@"}) {
    EXPECT_FALSE(update::Version::parse(text)) << text;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Minisign

// Made once with the minisign tool (minisign -G, then -S for the prehashed and -S -l for the legacy form)
// over kVectorData, so that the format is checked against the reference implementation.
constexpr const char* kVectorKey =
    "untrusted comment: minisign public key E019CE81BFE759EC\n"
    "RWTsWee/gc4Z4OuVz45Yo/MRXnlED4pP5iKRgaS1AITG7+UzEM2yu2nD\n";
constexpr const char* kVectorPrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUTsWee/gc4Z4LZ+buBq/5pC8B4xmCaiSyt3TJ6X6GZBDxN0XAwck6XZBgDbumJ3jtdq9W9xttF4Cyev328quzHibyAF7o6ZVgU=\n"
    "trusted comment: timestamp:1700000000\tfile:data.bin\tprehashed\n"
    "tN5xfpfrono4w5v7/WbewVpScMzYVSGpOphJNwBUIZrUm22v40UtmO1ESdOpoMn1/d+RDt2SMDsFP5lESjMWCg==\n";
constexpr const char* kVectorLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWTsWee/gc4Z4OAHDPVq2gr9hxVXk8fGuZIPrTVkMeYh8lQ/bX7edam9LfB/jhvb14Txmkdf0gztguW1tlAqPSPFzuW4alF0WwY=\n"
    "trusted comment: timestamp:1700000000\tfile:data.bin\n"
    "rwbOL5Fn1BqLZ8CwMakuNuErHWDtbk3eIi3LuqcGVs1cSGdP6TbfT/hDTYiPW9wr/MHt67NcUuAboglJ4xrZDg==\n";
// The payload both reference signatures cover; one appended character must break them.
constexpr const char* kVectorData = "Tessary release payload\n";

TEST(Minisign, VerifiesSignaturesMadeByTheMinisignTool) {
  // parse_public_key takes the setting form, base64 of the key file's text, so the reference text
  // is encoded first; the same holds for the signatures below.
  auto key = minisign::parse_public_key(testing::base64(kVectorKey));
  ASSERT_TRUE(std::holds_alternative<minisign::PublicKey>(key));
  for (const char* text : {kVectorPrehashed, kVectorLegacy}) {
    auto signature = minisign::parse_signature(testing::base64(text));
    ASSERT_TRUE(std::holds_alternative<minisign::Signature>(signature)) << text;
    const auto& k = std::get<minisign::PublicKey>(key);
    const auto& s = std::get<minisign::Signature>(signature);
    EXPECT_EQ(minisign::verify(k, s, kVectorData), std::nullopt) << text;
    // One extra byte in the data turns success into kBadSignature for both forms.
    EXPECT_EQ(minisign::verify(k, s, "Tessary release payload!\n"), minisign::kBadSignature) << text;
  }
  // The two-line key text is 113 bytes, which base64 turns into 38 groups of four characters, 152
  // in all.
  EXPECT_EQ(testing::base64(kVectorKey).size(), 152u) << "the length the deployment setting has";
}

struct KeyCase {
  std::string setting;
  const char* error;  // nullptr when the key is accepted
};

TEST(Minisign, PublicKeySettingIsParsedFromItsSecondLineWithEitherLineEnd) {
  TestKey key({1, 2, 3, 4, 5, 6, 7, 8});
  std::string key_line = "RWTsWee/gc4Z4OuVz45Yo/MRXnlED4pP5iKRgaS1AITG7+UzEM2yu2nD";
  // Accepted: LF or CRLF line ends and surrounding whitespace. Refused, in order: an empty
  // setting, text that is not base64, a key line with no comment line before it, a second line
  // that is not base64, a decoded key of 41 bytes, and 42 bytes whose algorithm is "ED" rather
  // than "Ed".
  const std::vector<KeyCase> cases{
      {key.setting(), nullptr},
      {key.setting("\r\n"), nullptr},
      {"  " + key.setting() + "\n", nullptr},
      {"", "no update public key is configured"},
      {"not base64 at all!", "is not base64 text"},
      {testing::base64(key_line + "\n"), "has no key line"},
      {testing::base64("untrusted comment: x\nnot-base64!\n"), "is not a minisign public key"},
      {testing::base64("untrusted comment: x\n" + testing::base64("Ed" + std::string(39, 'k')) + "\n"),
       "is not a minisign public key"},
      {testing::base64("untrusted comment: x\n" + testing::base64("ED" + std::string(40, 'k')) + "\n"),
       "is not an Ed25519 minisign key"},
  };
  for (const auto& c : cases) {
    auto parsed = minisign::parse_public_key(c.setting);
    if (!c.error) {
      ASSERT_TRUE(std::holds_alternative<minisign::PublicKey>(parsed)) << c.setting;
      // The id comes from the decoded key line and must match the one TestKey was built with.
      EXPECT_EQ(std::get<minisign::PublicKey>(parsed).key_id, (minisign::KeyId{1, 2, 3, 4, 5, 6, 7, 8}));
    } else {
      ASSERT_TRUE(std::holds_alternative<minisign::Error>(parsed)) << c.setting;
      EXPECT_THAT(std::get<minisign::Error>(parsed).message, HasSubstr(c.error)) << c.setting;
    }
  }
}

TEST(Minisign, MalformedSignatureTextsAreRefusedWithTheirReason) {
  TestKey key({1, 1, 1, 1, 1, 1, 1, 1});
  auto good = key.sign("data");
  auto lines = [&](int drop) {
    std::string text = good.text();
    std::vector<std::string> kept;
    std::istringstream in(text);
    int i = 0;
    for (std::string line; std::getline(in, line); ++i) {
      if (i != drop) kept.push_back(line);
    }
    std::string out;
    for (const auto& line : kept) out += line + "\n";
    return testing::base64(out);
  };
  auto unknown = good;
  // Everything else stays valid, so only the algorithm check can refuse it.
  unknown.algorithm = "Xx";
  // Refusals: an empty field, non-base64 text, three lines, a first line replaced by "comment" so
  // it lacks the untrusted comment prefix, and an unknown algorithm.
  const std::vector<std::pair<std::string, const char*>> cases{
      {"", "is missing"},
      {"%%%", "is not base64 text"},
      {lines(0), "four lines"},
      {lines(3), "four lines"},
      {testing::base64("comment\n" + good.text().substr(good.text().find('\n') + 1)), "untrusted comment"},
      {unknown.field(), "unknown algorithm"},
  };
  for (const auto& [field, error] : cases) {
    auto parsed = minisign::parse_signature(field);
    ASSERT_TRUE(std::holds_alternative<minisign::Error>(parsed)) << field;
    EXPECT_THAT(std::get<minisign::Error>(parsed).message, HasSubstr(error)) << field;
  }
}

// ---------------------------------------------------------------------------------------------------------
// The updater against a release server

class UpdaterTest : public ::testing::Test {
 protected:
  // The bundle holds an old host, agent and templates, a template that no payload contains, and
  // notes.txt, which only the user keeps there.
  void SetUp() override {
    bundle = scratch.root() / "app";
    testing::write_file(bundle / "tessary", "old host", true);
    testing::write_file(bundle / "tessary-agent", "old agent", true);
    testing::write_file(bundle / "templates" / "web" / "index.html", "old page");
    testing::write_file(bundle / "templates" / "retired.txt", "old only");
    testing::write_file(bundle / "notes.txt", "kept by the user");
  }

  // Creates an Updater for the server's manifest path; on an error text the test is marked failed
  // and null is returned.
  std::unique_ptr<Updater> make(const std::string& key_setting) {
    auto made = Updater::create({server.url("/releases/latest.json"), key_setting, kCurrent, bundle});
    if (auto* error = std::get_if<std::string>(&made)) {
      ADD_FAILURE() << *error;
      return nullptr;
    }
    return std::move(std::get<std::unique_ptr<Updater>>(made));
  }

  // A manifest offering `version` with the payload at /download/tessary.tar.gz.
  std::string manifest(const std::string& version, const std::string& signature) {
    // The second platform entry shows that only update::kPlatform is read.
    nlohmann::json out = {
        {"version", version},
        {"notes", "Faster previews."},
        {"pub_date", "2025-03-01T10:00:00Z"},
        {"platforms",
         {{update::kPlatform, {{"url", server.url("/download/tessary.tar.gz")}, {"signature", signature}}},
          {"darwin-aarch64", {{"url", "https://example.invalid/mac"}, {"signature", "x"}}}}}};
    return out.dump();
  }

  update::Release release(const std::string& signature) {
    // A release built by hand, offering 0.16.0 at the server's payload path, for tests that skip
    // the check.
    return {"0.16.0", kCurrent, "", std::nullopt, server.url("/download/tessary.tar.gz"), signature};
  }

  std::variant<VerifiedDownload, update::Failure> download(Updater& updater, const update::Release& offered,
                                                           std::vector<update::Notice>* notices = nullptr) {
    // Set when the done callback runs; the main context turns until then.
    std::optional<std::variant<VerifiedDownload, update::Failure>> result;
    updater.download(
        offered,
        [&](const update::Notice& notice) {
          if (notices) notices->push_back(notice);
        },
        [&](std::variant<VerifiedDownload, update::Failure> outcome) { result.emplace(std::move(outcome)); });
    EXPECT_TRUE(testing::iterate_until([&] { return result.has_value(); }));
    return std::move(*result);
  }

  std::optional<std::string> install(Updater& updater, const update::Release& offered) {
    std::optional<std::optional<std::string>> result;
    // An empty notice callback: install tests look only at the final error or nullopt.
    updater.download_and_install(offered, {}, [&](std::optional<std::string> error) { result = error; });
    EXPECT_TRUE(testing::iterate_until([&] { return result.has_value(); }));
    return *result;
  }

  // The payload: a new host, agent and templates.
  fs::path payload_folder() {
    // The payload folder lies under the scratch root, which is why "payload" appears among the
    // names beside the bundle after tests that use it.
    fs::path folder = scratch.root() / "payload";
    testing::write_file(folder / "tessary", "new host", true);
    testing::write_file(folder / "tessary-agent", "new agent", true);
    testing::write_file(folder / "templates" / "web" / "index.html", "new page");
    testing::write_file(folder / "templates" / "mobile" / "app.json", "{}");
    return folder;
  }

  void serve_payload(const std::string& bytes,
                     testing::ReleaseServer::Body mode = testing::ReleaseServer::Body::Whole) {
    // Replaces whatever the payload path served before, so each case sets its own bytes.
    server.serve("/download/tessary.tar.gz", {200, bytes, mode, "application/gzip"});
  }

  // Everything beside the bundle: nothing of an update may be left there.
  std::vector<std::string> beside_bundle() { return testing::names_in(scratch.root()); }

  Scratch scratch;
  testing::ReleaseServer server;
  // The key id of the updater's key; the impostor below reuses it with a different key pair.
  TestKey key{{0xE0, 0x19, 0xCE, 0x81, 0xBF, 0xE7, 0x59, 0xEC}};
  fs::path bundle;
};

TEST_F(UpdaterTest, CreationRefusesAnAddressThatIsNotHttpAndAKeyThatDoesNotParse) {
  struct Case {
    std::string url, key_setting;
    const char* error;
  };
  // Refused addresses: a scheme other than http(s) and an empty address. Refused keys: an empty
  // key, base64 of text with no key line, and non-base64 text.
  const std::vector<Case> cases{
      {"ftp://example.com/releases/latest.json", key.setting(), "not an http(s) address"},
      {"file:///releases/latest.json", key.setting(), "not an http(s) address"},
      {"", key.setting(), "no update address is configured"},
      {"https://download.example.com/releases/latest.json", "", "no update public key is configured"},
      {"https://download.example.com/releases/latest.json", "bm90IGEga2V5", "no key line"},
      {"https://download.example.com/releases/latest.json", "@@@", "not base64"},
  };
  for (const auto& c : cases) {
    auto made = Updater::create({c.url, c.key_setting, kCurrent, bundle});
    ASSERT_TRUE(std::holds_alternative<std::string>(made)) << c.url << " " << c.key_setting;
    EXPECT_THAT(std::get<std::string>(made), HasSubstr(c.error));
  }
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<Updater>>(Updater::create(
      {"https://download.example.com/releases/latest.json", key.setting(), kCurrent, bundle})));
  // A bundle path of "app" is relative and refused even with a valid address and key.
  EXPECT_THAT(std::get<std::string>(Updater::create({"https://a.example/x", key.setting(), kCurrent, "app"})),
              HasSubstr("not an absolute path"));
}

TEST_F(UpdaterTest, NewerReleaseYieldsTheWholeRecord) {
  auto updater = make(key.setting());
  // The manifest names "v0.16.0"; the release reports it without the prefix.
  server.serve("/releases/latest.json",
               {200, manifest("v0.16.0", "c2ln"), testing::ReleaseServer::Body::Whole, "application/json"});
  std::optional<update::CheckResult> result;
  updater->check([&](update::CheckResult r) { result = std::move(r); });
  ASSERT_TRUE(testing::iterate_until([&] { return result.has_value(); }));
  ASSERT_TRUE(std::holds_alternative<update::Release>(*result));
  const auto& found = std::get<update::Release>(*result);
  EXPECT_EQ(found.version, "0.16.0");
  EXPECT_EQ(found.current_version, kCurrent);
  EXPECT_EQ(found.notes, "Faster previews.");
  EXPECT_EQ(found.pub_date, "2025-03-01T10:00:00Z");
  EXPECT_EQ(found.url, server.url("/download/tessary.tar.gz"));
  EXPECT_EQ(found.signature, "c2ln");
  // to_json leaves out url and signature and writes camelCase keys in the sorted order
  // nlohmann::json gives its objects.
  EXPECT_EQ(
      update::to_json(found).dump(),
      R"({"currentVersion":"0.15.4","notes":"Faster previews.","pubDate":"2025-03-01T10:00:00Z","version":"0.16.0"})");
}

struct CheckCase {
  const char* name;
  unsigned status;
  std::string body;
  const char* expect;  // "update <version>", "none" or "error <part of its text>"
};

TEST_F(UpdaterTest, CheckAnswersEachManifestAsExpected) {
  auto updater = make(key.setting());
  nlohmann::json bare = {
      {"version", "0.15.5"},
      {"platforms", {{update::kPlatform, {{"url", "https://d.example/t.tar.gz"}, {"signature", "c2ln"}}}}}};
  nlohmann::json elsewhere = {
      {"version", "0.16.0"},
      {"platforms", {{"windows-x86_64", {{"url", "https://d.example/w"}, {"signature", "c2ln"}}}}}};
  nlohmann::json unsigned_release = {{"version", "0.16.0"},
                                     {"platforms", {{update::kPlatform, {{"url", "https://d.example/t"}}}}}};
  nlohmann::json file_url = {
      {"version", "0.16.0"},
      {"platforms", {{update::kPlatform, {{"url", "file:///etc/passwd"}, {"signature", "c2ln"}}}}}};
  // A manifest not newer than the current version answers none even without our platform, so the
  // version is compared before the platform entry is looked up. A newer one lacking our entry, a
  // signature or an http(s) URL is an error. A pre-release of the current version counts as older,
  // one of the next as newer.
  const std::vector<CheckCase> cases{
      {"newer, no notes nor date", 200, bare.dump(), "update 0.15.5"},
      {"pre-release of the next", 200, manifest("0.15.5-beta.1", "c2ln"), "update 0.15.5-beta.1"},
      {"same", 200, manifest("0.15.4", "c2ln"), "none"},
      {"same with v", 200, manifest("v0.15.4", "c2ln"), "none"},
      {"older", 200, manifest("0.15.3", "c2ln"), "none"},
      {"pre-release of the current", 200, manifest("0.15.4-rc.2", "c2ln"), "none"},
      {"older without our platform", 200, nlohmann::json{{"version", "0.1.0"}}.dump(), "none"},
      {"no content", 204, "", "none"},
      {"no download for us", 200, elsewhere.dump(), "error the release has no download for linux-"},
      {"no signature", 200, unsigned_release.dump(), "error the release has no signature"},
      {"not an http download", 200, file_url.dump(), "error not an http(s) address"},
      {"bad JSON", 200, "{\"version\": ", "error the release manifest is not valid JSON"},
      {"no version", 200, "{}", "error names no version"},
      {"version not a number", 200, manifest("latest", "c2ln"), "error \"latest\" is not a version number"},
      {"server error", 500, "oops", "error the update server answered 500"},
      {"missing", 404, "", "error the update server answered 404"},
  };
  for (const auto& c : cases) {
    // Each case replaces the manifest and reuses the same updater.
    server.serve("/releases/latest.json",
                 {c.status, c.body, testing::ReleaseServer::Body::Whole, "application/json"});
    std::optional<update::CheckResult> result;
    updater->check([&](update::CheckResult r) { result = std::move(r); });
    ASSERT_TRUE(testing::iterate_until([&] { return result.has_value(); })) << c.name;
    // got becomes "update <version>", "none" or "error <message>". For "error names no version",
    // the kind "error" must match exactly and " names no version" must appear in the text.
    std::string got = "none";
    if (auto* found = std::get_if<update::Release>(&*result)) got = "update " + found->version;
    if (auto* failure = std::get_if<update::Failure>(&*result)) got = "error " + failure->message;
    std::string_view expect = c.expect;
    std::string kind(expect.substr(0, expect.find(' ')));
    EXPECT_EQ(got.substr(0, got.find(' ')), kind) << c.name << ": " << got;
    EXPECT_THAT(got, HasSubstr(expect.substr(kind.size()))) << c.name;
  }
}

TEST_F(UpdaterTest, CheckReportsAnUnreachableServer) {
  std::string address;
  {
    // The server's listener closes when it leaves this scope, so nothing answers at the address.
    testing::ReleaseServer gone;
    address = gone.url("/releases/latest.json");
  }
  auto made = Updater::create({address, key.setting(), kCurrent, bundle});
  auto& updater = std::get<std::unique_ptr<Updater>>(made);
  std::optional<update::CheckResult> result;
  updater->check([&](update::CheckResult r) { result = std::move(r); });
  ASSERT_TRUE(testing::iterate_until([&] { return result.has_value(); }));
  ASSERT_TRUE(std::holds_alternative<update::Failure>(*result));
  EXPECT_THAT(std::get<update::Failure>(*result).message, HasSubstr("the update server cannot be reached"));
}

struct SignatureCase {
  const char* name;
  std::function<std::string(const TestKey& key, const std::string& payload)> signature;
  std::string served_suffix;  // appended to the payload after signing
  const char* error;          // nullptr when the download is accepted
};

TEST_F(UpdaterTest, DownloadIsKeptOnlyWhenItsSignatureHolds) {
  std::string payload = testing::pack(payload_folder(), {"tessary", "tessary-agent", "templates"});
  TestKey stranger({9, 9, 9, 9, 9, 9, 9, 9});
  TestKey impostor({0xE0, 0x19, 0xCE, 0x81, 0xBF, 0xE7, 0x59, 0xEC});  // our key id, another key
  // A different key id is refused as kOtherKey, while the same id with another key fails as
  // kBadSignature. CRLF text and both algorithms are accepted.
  const std::vector<SignatureCase> cases{
      {"good prehashed", [](const TestKey& k, const std::string& p) { return k.sign(p).field(); }, "",
       nullptr},
      {"good legacy", [](const TestKey& k, const std::string& p) { return k.sign(p, false).field(); }, "",
       nullptr},
      {"good with CRLF line ends",
       [](const TestKey& k, const std::string& p) { return k.sign(p).field("\r\n"); }, "", nullptr},
      {"tampered payload", [](const TestKey& k, const std::string& p) { return k.sign(p).field(); }, "x",
       minisign::kBadSignature},
      {"tampered payload, legacy",
       [](const TestKey& k, const std::string& p) { return k.sign(p, false).field(); }, "x",
       minisign::kBadSignature},
      {"signed with another key id",
       [&](const TestKey&, const std::string& p) { return stranger.sign(p).field(); }, "",
       minisign::kOtherKey},
      {"signed with another key of the same id",
       [&](const TestKey&, const std::string& p) { return impostor.sign(p).field(); }, "",
       minisign::kBadSignature},
      {"broken signature text",
       [](const TestKey&, const std::string&) { return testing::base64("garbage\n"); }, "",
       "the update's signature does not have the four lines"},
      {"signature not base64", [](const TestKey&, const std::string&) { return std::string("***"); }, "",
       "the update's signature is not base64"},
      {"trusted comment altered after signing",
       [](const TestKey& k, const std::string& p) {
         auto parts = k.sign(p);
         parts.trusted_comment = "timestamp:1700000000\tfile:other.tar.gz";
         return parts.field();
       },
       "", minisign::kBadTrustedComment},
  };
  auto updater = make(key.setting());
  for (const auto& c : cases) {
    // The suffix is added after signing, so the signature covers the untampered payload.
    serve_payload(payload + c.served_suffix);
    auto result = download(*updater, release(c.signature(key, payload)));
    if (!c.error) {
      ASSERT_TRUE(std::holds_alternative<VerifiedDownload>(result))
          << c.name << ": " << std::get<update::Failure>(result).message;
      const auto& kept = std::get<VerifiedDownload>(result);
      // A kept download lies in the bundle's parent, the scratch root.
      EXPECT_EQ(kept.file().parent_path(), scratch.root()) << c.name << ": beside the bundle";
      EXPECT_EQ(testing::read_file(kept.file()), payload) << c.name;
      EXPECT_EQ(kept.release().version, "0.16.0");
    } else {
      ASSERT_TRUE(std::holds_alternative<update::Failure>(result)) << c.name;
      EXPECT_THAT(std::get<update::Failure>(result).message, HasSubstr(c.error)) << c.name;
    }
    result = update::Failure{};  // drops a kept download
    // Dropping the download removed its file and failed downloads left none, so only the bundle,
    // HOME and the payload source remain.
    EXPECT_THAT(beside_bundle(), ElementsAre("app", "home", "payload")) << c.name;
  }
}

struct ProgressCase {
  const char* name;
  testing::ReleaseServer::Body mode;
  bool length_known;
};

TEST_F(UpdaterTest, ProgressNoticesArriveInOrderAndAddUpToThePayload) {
  std::string payload(250000, '\0');
  // Byte i is i*7919 mod 251, so the payload is not one repeated value: byte 1 is 138.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7919 % 251);
  auto updater = make(key.setting());
  // Whole mode sends a Content-Length of 250000. Chunked mode sends none, so Started carries no
  // length.
  for (const auto& c : {ProgressCase{"with a length", testing::ReleaseServer::Body::Whole, true},
                        ProgressCase{"chunked", testing::ReleaseServer::Body::Chunked, false}}) {
    serve_payload(payload, c.mode);
    std::vector<update::Notice> notices;
    auto result = download(*updater, release(key.sign(payload).field()), &notices);
    ASSERT_TRUE(std::holds_alternative<VerifiedDownload>(result)) << c.name;
    // At least Started, one Progress and Finished.
    ASSERT_GE(notices.size(), 3u) << c.name;
    ASSERT_TRUE(std::holds_alternative<update::Started>(notices.front())) << c.name;
    auto total = std::get<update::Started>(notices.front()).content_length;
    if (c.length_known) {
      EXPECT_EQ(total, payload.size()) << c.name;
    } else {
      EXPECT_EQ(total, std::nullopt) << c.name;
    }
    EXPECT_TRUE(std::holds_alternative<update::Finished>(notices.back())) << c.name;
    std::uint64_t received = 0;
    // Every notice between the first and the last is Progress with a positive length, and their
    // lengths sum to the payload size.
    for (std::size_t i = 1; i + 1 < notices.size(); ++i) {
      ASSERT_TRUE(std::holds_alternative<update::Progress>(notices[i])) << c.name << " notice " << i;
      EXPECT_GT(std::get<update::Progress>(notices[i]).chunk_length, 0u);
      received += std::get<update::Progress>(notices[i]).chunk_length;
    }
    EXPECT_EQ(received, payload.size()) << c.name;
  }
  // The JSON shapes of the notices: keys sorted, a missing length as null and Finished without
  // data.
  EXPECT_EQ(update::to_json(update::Notice{update::Started{42}}).dump(),
            R"({"data":{"contentLength":42},"event":"Started"})");
  EXPECT_EQ(update::to_json(update::Notice{update::Started{}}).dump(),
            R"({"data":{"contentLength":null},"event":"Started"})");
  EXPECT_EQ(update::to_json(update::Notice{update::Progress{7}}).dump(),
            R"({"data":{"chunkLength":7},"event":"Progress"})");
  EXPECT_EQ(update::to_json(update::Notice{update::Finished{}}).dump(), R"({"event":"Finished"})");
}

TEST_F(UpdaterTest, DownloadFailsOnAnHttpError) {
  server.serve("/download/tessary.tar.gz", {503, "busy"});
  auto updater = make(key.setting());
  auto result = download(*updater, release(key.sign("x").field()));
  ASSERT_TRUE(std::holds_alternative<update::Failure>(result));
  EXPECT_THAT(std::get<update::Failure>(result).message, HasSubstr("the update server answered 503"));
  // No download file remains after the failure, and no payload folder was made in this test.
  EXPECT_THAT(beside_bundle(), ElementsAre("app", "home"));
}

TEST_F(UpdaterTest, InstallReplacesTheBundlesFilesAndLeavesNothingBeside) {
  std::string payload = testing::pack(payload_folder(), {"tessary", "tessary-agent", "templates"});
  serve_payload(payload);
  auto updater = make(key.setting());
  std::vector<update::Notice> notices;
  std::optional<std::optional<std::string>> result;
  // One call downloads, verifies and installs, then reports nullopt on success or an error text.
  updater->download_and_install(
      release(key.sign(payload).field()), [&](const update::Notice& n) { notices.push_back(n); },
      [&](std::optional<std::string> error) { result = error; });
  ASSERT_TRUE(testing::iterate_until([&] { return result.has_value(); }));
  // **result is streamed only when the assertion fails, so it then holds an error.
  ASSERT_EQ(*result, std::nullopt) << **result;

  auto after = testing::snapshot(bundle);
  // Modes appear in decimal: 420 is 0644, 493 is 0755. notes.txt stays since the payload has no
  // such entry. templates/retired.txt is gone, so templates was replaced as a whole folder rather
  // than merged.
  EXPECT_EQ(after, (std::map<std::string, std::string>{
                       {"notes.txt", "file 420 kept by the user"},
                       {"templates", "folder 493"},
                       {"templates/mobile", "folder 493"},
                       {"templates/mobile/app.json", "file 420 {}"},
                       {"templates/web", "folder 493"},
                       {"templates/web/index.html", "file 420 new page"},
                       {"tessary", "file 493 new host"},
                       {"tessary-agent", "file 493 new agent"},
                   }));
  // payload is the source folder made by payload_folder, not something the install left.
  EXPECT_THAT(beside_bundle(), ElementsAre("app", "home", "payload"));
  ASSERT_FALSE(notices.empty());
  EXPECT_TRUE(std::holds_alternative<update::Started>(notices.front()));
  EXPECT_TRUE(std::holds_alternative<update::Finished>(notices.back()));
}

struct RefusedCase {
  const char* name;
  std::function<std::string(const fs::path& folder)> payload;
  const char* error;
};

TEST_F(UpdaterTest, RefusedInstallLeavesEveryFileAsItWas) {
  // Refusals: no tessary at all, one without execute bits, one that is a folder, a member climbing
  // out with "..", an absolute member, and bytes that are not an archive.
  const std::vector<RefusedCase> cases{
      {"no tessary",
       [](const fs::path& f) {
         testing::write_file(f / "tessary-agent", "new agent", true);
         return testing::pack(f, {"tessary-agent"});
       },
       "the update does not contain the executable tessary"},
      {"tessary not executable",
       [](const fs::path& f) {
         testing::write_file(f / "tessary", "new host", false);
         return testing::pack(f, {"tessary"});
       },
       "the update does not contain the executable tessary"},
      {"tessary a folder",
       [](const fs::path& f) {
         testing::write_file(f / "tessary" / "inner", "x", true);
         return testing::pack(f, {"tessary"});
       },
       "the update does not contain the executable tessary"},
      {"member climbing out",
       [](const fs::path& f) {
         testing::write_file(f / "tessary", "new host", true);
         testing::write_file(f.parent_path() / "escape.txt", "out", false);
         auto bytes = testing::pack(f, {"tessary", "../escape.txt"}, true);
         fs::remove(f.parent_path() / "escape.txt");
         return bytes;
       },
       "it holds the path ../escape.txt"},
      {"absolute member",
       [](const fs::path& f) {
         testing::write_file(f / "tessary", "new host", true);
         return testing::pack(f, {"tessary", (f / "tessary").string()}, true);
       },
       "it holds the path /"},
      {"not an archive", [](const fs::path&) { return std::string("not a tar.gz at all"); },
       "the update archive cannot be unpacked"},
  };
  auto updater = make(key.setting());
  auto before = testing::snapshot(bundle);
  for (const auto& c : cases) {
    fs::path folder = scratch.root() / "payload";
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string payload = c.payload(folder);
    // The source folder is removed so that "payload" does not show up beside the bundle.
    fs::remove_all(folder);
    serve_payload(payload);
    auto error = install(*updater, release(key.sign(payload).field()));
    ASSERT_TRUE(error.has_value()) << c.name;
    EXPECT_THAT(*error, HasSubstr(c.error)) << c.name;
    // The bundle must match its snapshot byte for byte, modes included.
    EXPECT_EQ(testing::snapshot(bundle), before) << c.name;
    // No staging folder or download is left behind after a refusal.
    EXPECT_THAT(beside_bundle(), ElementsAre("app", "home")) << c.name;
  }
}

TEST_F(UpdaterTest, ASecondInstallWhileOneRunsIsRefused) {
  std::string payload = testing::pack(payload_folder(), {"tessary", "tessary-agent", "templates"});
  serve_payload(payload);
  auto updater = make(key.setting());
  // Two verified downloads of the same release, made one after the other before any install.
  auto first = download(*updater, release(key.sign(payload).field()));
  auto second = download(*updater, release(key.sign(payload).field()));
  std::optional<std::optional<std::string>> one, two;
  updater->install(std::get<VerifiedDownload>(std::move(first)),
                   [&](std::optional<std::string> e) { one = e; });
  // Started before the loop turns, while the first install is still running.
  updater->install(std::get<VerifiedDownload>(std::move(second)),
                   [&](std::optional<std::string> e) { two = e; });
  ASSERT_TRUE(testing::iterate_until([&] { return one.has_value() && two.has_value(); }));
  EXPECT_EQ(*one, std::nullopt);
  // The second install is refused with this text, and the first installs the new host.
  EXPECT_EQ(*two, "an update is already being installed");
  EXPECT_EQ(testing::read_file(bundle / "tessary"), "new host");
  // Both downloads are gone after the installs.
  EXPECT_THAT(beside_bundle(), ElementsAre("app", "home", "payload"));
}

TEST_F(UpdaterTest, DestroyingTheUpdaterMidDownloadCallsNothingBackAndRemovesThePartialFile) {
  std::string payload(50000, 'p');
  // Only the first 10000 bytes arrive, so the download stays open.
  serve_payload(payload, testing::ReleaseServer::Body::Stalled);
  auto updater = make(key.setting());
  int notices = 0;
  bool done = false;
  updater->download(
      release(key.sign(payload).field()), [&](const update::Notice&) { ++notices; },
      [&](std::variant<VerifiedDownload, update::Failure>) { done = true; });
  // Two notices, Started and a first chunk, mean the partial file already exists.
  ASSERT_TRUE(testing::iterate_until([&] { return notices >= 2; })) << "Started and a first chunk";
  ASSERT_EQ(beside_bundle().size(), 3u) << "the partial download lies beside the bundle";
  // Destroying the updater mid-download must drop its callbacks and remove the partial file; the
  // next wait lets further loop turns finish the removal.
  updater.reset();
  int seen = notices;
  ASSERT_TRUE(testing::iterate_until([&] { return beside_bundle().size() == 2; }));
  EXPECT_FALSE(done);
  // No notice and no done callback arrived after the reset.
  EXPECT_EQ(notices, seen);
}

TEST_F(UpdaterTest, CancelEndsARunningDownloadWithItsReason) {
  serve_payload(std::string(50000, 'p'), testing::ReleaseServer::Body::Stalled);
  auto updater = make(key.setting());
  int notices = 0;
  std::optional<std::string> failure;
  // The signature over "p" never matters: the download is cancelled before it could be verified.
  updater->download(
      release(key.sign("p").field()), [&](const update::Notice&) { ++notices; },
      [&](std::variant<VerifiedDownload, update::Failure> r) {
        failure = std::get<update::Failure>(r).message;
      });
  ASSERT_TRUE(testing::iterate_until([&] { return notices >= 2; }));
  // Ends the stalled download; its done callback receives a Failure carrying the reason.
  updater->cancel();
  ASSERT_TRUE(testing::iterate_until([&] { return failure.has_value(); }));
  EXPECT_EQ(*failure, "the update was cancelled");
  // The partial file is removed as well.
  EXPECT_THAT(beside_bundle(), ElementsAre("app", "home"));
}

// ---------------------------------------------------------------------------------------------------------
// Replacing the bundle's entries

class ReplaceTest : public ::testing::Test {
 protected:
  // staging holds an entry new to the bundle (licences) and a folder where the bundle has a file
  // (bin-was-a-file); notes.txt exists only in the bundle.
  void SetUp() override {
    bundle = scratch.root() / "app";
    staging = scratch.root() / "staging";
    testing::write_file(bundle / "tessary", "old host", true);
    testing::write_file(bundle / "tessary-agent", "old agent", true);
    testing::write_file(bundle / "templates" / "web" / "index.html", "old page");
    testing::write_file(bundle / "notes.txt", "kept");
    testing::write_file(staging / "tessary", "new host", true);
    testing::write_file(staging / "tessary-agent", "new agent", true);
    testing::write_file(staging / "templates" / "web" / "index.html", "new page");
    testing::write_file(staging / "licences" / "LICENSE", "new only");
    fs::create_directories(staging / "bin-was-a-file");
    testing::write_file(bundle / "bin-was-a-file", "old file");
  }

  Scratch scratch;
  fs::path bundle, staging;
};

TEST_F(ReplaceTest, ReplacesEveryEntryAndKeepsTheOthers) {
  // replace_bundle returns nullopt on success.
  ASSERT_EQ(update::replace_bundle(bundle, staging), std::nullopt);
  EXPECT_EQ(testing::read_file(bundle / "tessary"), "new host");
  EXPECT_EQ(testing::read_file(bundle / "tessary-agent"), "new agent");
  EXPECT_EQ(testing::read_file(bundle / "templates" / "web" / "index.html"), "new page");
  EXPECT_EQ(testing::read_file(bundle / "licences" / "LICENSE"), "new only");
  EXPECT_TRUE(fs::is_directory(bundle / "bin-was-a-file"));
  EXPECT_EQ(testing::read_file(bundle / "notes.txt"), "kept");
  // Every entry left staging by being moved, and no copy of the old entries stays in the scratch
  // root.
  EXPECT_TRUE(fs::is_empty(staging));
  EXPECT_THAT(testing::names_in(scratch.root()), ElementsAre("app", "home", "staging"))
      << "the old files are gone";
}

TEST_F(ReplaceTest, AFailureAtAnyRenamePutsEveryEntryBack) {
  auto before = testing::snapshot(bundle);
  int failing = 1;
  for (;; ++failing) {
    // Fresh copies for every round, since a successful round changes them.
    fs::remove_all(bundle);
    fs::remove_all(staging);
    SetUp();
    int calls = 0;
    // The third argument is called for each move in place of rename. In round n, its n-th call
    // fails with EIO; every other call renames.
    auto result = update::replace_bundle(bundle, staging, [&](const fs::path& from, const fs::path& to) {
      if (++calls == failing) {
        // The message must carry EIO's text, "Input/output error", so errno is set as a failing
        // rename would set it.
        errno = EIO;
        return -1;
      }
      return ::rename(from.c_str(), to.c_str());
    });
    if (!result) break;  // the failure fell after the last rename
    EXPECT_THAT(*result, HasSubstr("the update cannot replace ")) << "rename " << failing;
    EXPECT_THAT(*result, HasSubstr("Input/output error"));
    // Whichever rename failed, every old entry is back in place.
    EXPECT_EQ(testing::snapshot(bundle), before) << "rename " << failing;
    EXPECT_THAT(testing::names_in(scratch.root()), ElementsAre("app", "home", "staging"))
        << "rename " << failing;
  }
  // A round succeeds only once the failing call number is past the last rename. So failing of at
  // least 6 means at least five renames, one per staging entry: tessary, tessary-agent, templates,
  // licences and bin-was-a-file.
  EXPECT_GE(failing, 6) << "every entry was replaced by at least one rename";
}

}  // namespace
}  // namespace tessary
