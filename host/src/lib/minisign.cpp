/*
 * Parses minisign public keys and signatures given as base64-wrapped text and checks data or a
 * file against them with libsodium. Both parsers unwrap one base64 layer to get the file's lines,
 * then decode the key or signature line into fixed-size arrays; problems come back as Error
 * values, not exceptions. verify and verify_file first compare key ids, then check the Ed25519
 * signature over the data or its BLAKE2b digest, and finally the global signature over signature
 * plus trusted comment. sodium_init runs once, on the first call that needs it.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace tessary::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kReadPiece = 64 * 1024;

// The function-local static runs sodium_init once; every later call returns the stored outcome, so
// a failed init keeps failing.
bool ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Gives an empty view for all-whitespace input, else the span from the first to the last non-space
// character: "  ab \n" gives "ab".
std::string_view trim(std::string_view text) {
  const char* space = " \t\r\n";
  std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Strict standard base64 (with padding); nothing when the text is not exactly that.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  if (!ready() || text.empty()) return std::nullopt;
  // Every 4 characters decode to at most 3 bytes, so 8 characters need at most 6; the extra 3
  // bytes are slack.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Besides a decode failure, input that sodium stopped reading before its end is refused, so
  // trailing text is not silently dropped.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a text, without their LF or CRLF ends; trailing empty lines are dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // Empty lines in the middle stay, and a final newline adds no empty line because the loop stops
  // when nothing is left: "a\r\nb\n" gives "a", "b".
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  return lines;
}

Error key_error(const char* what) {
  return Error{std::string("the update public key ") + what};
}
Error signature_error(const char* what) {
  return Error{std::string("the update's signature ") + what};
}

bool signed_by(const PublicKey& key, const std::uint8_t* signature, const std::uint8_t* message,
               std::size_t size) {
  return crypto_sign_verify_detached(signature, message, size, key.key.data()) == 0;
}

// The checks that follow the one over the data: the trusted comment is covered by the global signature.
std::optional<std::string> check_trusted_comment(const PublicKey& key, const Signature& signature) {
  std::vector<std::uint8_t> covered(signature.signature.begin(), signature.signature.end());
  covered.insert(covered.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  // The global signature covers the 64 signature bytes followed by the trusted comment text
  // without its prefix.
  if (!signed_by(key, signature.global_signature.data(), covered.data(), covered.size()))
    return kBadTrustedComment;
  return std::nullopt;
}

std::optional<std::string> check_digest_or_data(const PublicKey& key, const Signature& signature,
                                                const std::uint8_t* message, std::size_t size) {
  // The data signature is checked first, so a file that does not match reports kBadSignature even
  // if the trusted comment was altered too.
  if (!signed_by(key, signature.signature.data(), message, size)) return kBadSignature;
  return check_trusted_comment(key, signature);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string read_error(int error) {
  return std::string("the downloaded update cannot be read: ") + std::strerror(error);
}

}  // namespace

std::variant<PublicKey, Error> parse_public_key(std::string_view setting) {
  setting = trim(setting);
  if (setting.empty()) return Error{"no update public key is configured"};
  auto text = from_base64(setting);
  if (!text) return key_error("is not base64 text");
  auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (lines.size() < 2) return key_error("has no key line after its comment line");
  auto raw = from_base64(trim(lines[1]));
  // 42 bytes: a 2-byte algorithm tag, the 8-byte key id copied from offset 2 and the 32-byte key
  // copied from offset 10.
  if (!raw || raw->size() != 42) return key_error("is not a minisign public key");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return key_error("is not an Ed25519 minisign key");
  PublicKey key;
  std::copy_n(raw->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(raw->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

std::variant<Signature, Error> parse_signature(std::string_view encoded) {
  encoded = trim(encoded);
  if (encoded.empty()) return signature_error("is missing");
  auto text = from_base64(encoded);
  if (!text) return signature_error("is not base64 text");
  auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  // Exactly four lines must remain once trailing blank lines are dropped; a missing or extra
  // non-blank line is refused.
  if (lines.size() != 4) return signature_error("does not have the four lines of a minisign signature");
  if (!lines[0].starts_with(kUntrustedPrefix))
    return signature_error("does not begin with an untrusted comment");
  auto raw = from_base64(trim(lines[1]));
  // 74 bytes: the 2-byte tag, the 8-byte key id and the 64-byte signature, copied from offsets 2
  // and 10.
  if (!raw || raw->size() != 74) return signature_error("line is malformed");
  Signature out;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    out.algorithm = Algorithm::Prehashed;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    out.algorithm = Algorithm::Legacy;
  } else {
    return signature_error("uses an unknown algorithm");
  }
  std::copy_n(raw->begin() + 2, out.key_id.size(), out.key_id.begin());
  std::copy_n(raw->begin() + 10, out.signature.size(), out.signature.begin());
  if (!lines[2].starts_with(kTrustedPrefix)) return signature_error("has no trusted comment");
  // The comment is kept untrimmed, because those exact bytes are what the global signature covers.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = from_base64(trim(lines[3]));
  if (!global || global->size() != out.global_signature.size()) {
    return signature_error("has a malformed trusted comment signature");
  }
  std::copy(global->begin(), global->end(), out.global_signature.begin());
  return out;
}

std::optional<std::string> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  if (!ready()) return "the signature check is not available";
  // A different key id returns kOtherKey before any signature is computed.
  if (signature.key_id != key.key_id) return kOtherKey;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  if (signature.algorithm == Algorithm::Legacy)
    return check_digest_or_data(key, signature, bytes, data.size());
  // The prehashed form signs the unkeyed BLAKE2b digest of the data at its largest size, 64 bytes.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest;
  crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
  return check_digest_or_data(key, signature, digest.data(), digest.size());
}

std::optional<std::string> verify_file(const PublicKey& key, const Signature& signature,
                                       const std::filesystem::path& file) {
  if (!ready()) return "the signature check is not available";
  if (signature.key_id != key.key_id) return kOtherKey;
  // The "e" mode flag is glibc's close-on-exec; a failed open reports the text of errno.
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(file.c_str(), "rbe"));
  if (!in) return read_error(errno);
  std::vector<std::uint8_t> piece(kReadPiece);

  if (signature.algorithm == Algorithm::Legacy) {
    // The legacy form signs the data itself, so the whole file has to be in memory.
    std::vector<std::uint8_t> data;
    for (std::size_t n; (n = std::fread(piece.data(), 1, piece.size(), in.get())) > 0;) {
      data.insert(data.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // fread returning 0 ends the loop both at end of file and on error; ferror tells them apart so
    // a failed read is not verified as a shorter file.
    if (std::ferror(in.get())) return read_error(errno);
    return check_digest_or_data(key, signature, data.data(), data.size());
  }

  crypto_generichash_state state;
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest;
  // Hashing piece by piece keeps memory at one 64 KiB buffer however large the file, and gives the
  // same digest that verify computes in one call.
  crypto_generichash_init(&state, nullptr, 0, digest.size());
  for (std::size_t n; (n = std::fread(piece.data(), 1, piece.size(), in.get())) > 0;) {
    crypto_generichash_update(&state, piece.data(), n);
  }
  if (std::ferror(in.get())) return read_error(errno);
  crypto_generichash_final(&state, digest.data(), digest.size());
  return check_digest_or_data(key, signature, digest.data(), digest.size());
}

}  // namespace tessary::minisign
