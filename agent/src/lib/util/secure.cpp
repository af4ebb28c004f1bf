/*
 * Wraps libsodium for random hex text, random UUIDs and comparing secrets. Each entry point first
 * makes sure the library is initialised, so no call order is required.
 */
#include "util/secure.hpp"

#include <sodium.h>

#include <array>
#include <stdexcept>
#include <vector>

namespace tessary::agent {

void ensure_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("the secure random generator could not be started");
}

std::string random_hex(std::size_t bytes) {
  ensure_sodium();
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex writes a closing NUL, so the buffer holds 2n+1 characters and the NUL is then
  // popped: 6 bytes give a 13-character buffer, then 12 hex digits.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  hex.pop_back();
  return hex;
}

std::string random_uuid() {
  ensure_sodium();
  std::array<unsigned char, 16> raw{};
  randombytes_buf(raw.data(), raw.size());
  raw[6] = static_cast<unsigned char>((raw[6] & 0x0f) | 0x40);  // version 4
  raw[8] = static_cast<unsigned char>((raw[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 split the 32 digits into 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[raw[i] >> 4]);
    text.push_back(kDigits[raw[i] & 0x0f]);
  }
  return text;
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  ensure_sodium();
  // Hashing first makes both sides the same length, so neither the comparison nor an early length check
  // tells anything about the secret.
  std::array<unsigned char, crypto_generichash_BYTES> hash_a{};
  std::array<unsigned char, crypto_generichash_BYTES> hash_b{};
  crypto_generichash(hash_a.data(), hash_a.size(), reinterpret_cast<const unsigned char*>(a.data()), a.size(),
                     nullptr, 0);
  crypto_generichash(hash_b.data(), hash_b.size(), reinterpret_cast<const unsigned char*>(b.data()), b.size(),
                     nullptr, 0);
  // sodium_memcmp takes the same time wherever the two hashes first differ.
  return sodium_memcmp(hash_a.data(), hash_b.data(), hash_a.size()) == 0;
}

}  // namespace tessary::agent
