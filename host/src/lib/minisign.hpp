// Minisign signatures: the update public key the host is built with, the signature published with each
// release, and the check of a downloaded file against both. Both the prehashed form (BLAKE2b-512 of the file,
// what minisign makes by default) and the legacy form (the file itself) are accepted.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessary::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id;
  std::array<std::uint8_t, 32> key;  // Ed25519
};

enum class Algorithm {
  Prehashed,  // "ED": the signature covers BLAKE2b-512 of the data
  Legacy,     // "Ed": the signature covers the data itself
};

struct Signature {
  Algorithm algorithm;
  KeyId key_id;
  std::array<std::uint8_t, 64> signature;
  std::string trusted_comment;                    // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature;  // over signature || trusted_comment
};

struct Error {
  std::string message;
};

// The public key setting: base64 of a minisign public key file's text (a comment line, then the key line).
std::variant<PublicKey, Error> parse_public_key(std::string_view setting);

// The signature of a release: base64 of a minisign signature file's text (untrusted comment, signature line,
// trusted comment, global signature). Lines may end in LF or CRLF.
std::variant<Signature, Error> parse_signature(std::string_view encoded);

// Nothing when `data` is what `key` signed, else the reason in the user's words.
std::optional<std::string> verify(const PublicKey& key, const Signature& signature, std::string_view data);

// The same for a file; the prehashed form is checked by reading the file in pieces.
std::optional<std::string> verify_file(const PublicKey& key, const Signature& signature,
                                       const std::filesystem::path& file);

// The reasons verify gives.
inline constexpr const char* kOtherKey = "the update is signed with another key";
inline constexpr const char* kBadSignature = "the update does not match its signature";
inline constexpr const char* kBadTrustedComment = "the update's signature has an altered trusted comment";

}  // namespace tessary::minisign
