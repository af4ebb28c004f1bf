/*
 * Makes random identifiers and reads the wall clock, with every random byte drawn from libsodium.
 */
#include "ids.hpp"

#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdio>

namespace hosted {

std::string new_uuid() {
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // Setting the high nibble of byte 6 to 4 and the top two bits of byte 8 to 10 marks the UUID as
  // version 4, RFC 4122 variant. The loop then writes 32 hex digits with dashes before bytes 4, 6,
  // 8 and 10, giving the 8-4-4-4-12 form.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  std::string text;
  char hex[3];
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (at == 4 || at == 6 || at == 8 || at == 10) text += '-';
    std::snprintf(hex, sizeof hex, "%02x", bytes[at]);
    text += hex;
  }
  return text;
}

std::string random_text(std::size_t length) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string text;
  // The size less one leaves the closing NUL out, so each character is one of the 62 letters and
  // digits, picked without modulo bias.
  for (std::size_t at = 0; at < length; ++at) text += alphabet[randombytes_uniform(sizeof alphabet - 1)];
  return text;
}

std::string random_digits(std::size_t length) {
  std::string text;
  for (std::size_t at = 0; at < length; ++at) text += static_cast<char>('0' + randombytes_uniform(10));
  return text;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace hosted
