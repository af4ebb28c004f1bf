/*
 * Decodes a base64 data address into raw bytes after checking its scheme, media type and base64
 * marker, with the size checked both before and after decoding.
 */
#include "media/data_address.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "http/api.hpp"
#include "util/secure.hpp"

namespace tessary::agent {

std::string decode_data_address(std::string_view address, std::string_view media_type,
                                std::string_view member, std::size_t max_bytes) {
  const std::string name(member);
  const std::string expected = "a " + std::string(media_type) + " picture as a data address";
  constexpr std::string_view scheme = "data:";
  // "data:" is matched case-insensitively: each address character is lowered before it is
  // compared.
  if (address.size() < scheme.size() ||
      !std::equal(scheme.begin(), scheme.end(), address.begin(),
                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    throw Error(ErrorKind::invalid, "\"" + name + "\" must be " + expected + ".");
  }
  const auto comma = address.find(',');
  if (comma == std::string_view::npos)
    throw Error(ErrorKind::invalid, "\"" + name + "\" must be " + expected + ".");
  // head is everything between "data:" and the first comma, lowered, so "DATA:Image/PNG;base64,"
  // passes for "image/png". media_type must itself be lower case to ever match.
  std::string head(address.substr(scheme.size(), comma - scheme.size()));
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // "image/png;base64", maybe with parameters between the type and ";base64".
  const auto semicolon = head.find(';');
  const std::string type = head.substr(0, semicolon);
  if (type != media_type) {
    throw Error(ErrorKind::invalid,
                "\"" + name + "\" must be " + expected + ", not " + (type.empty() ? "text" : type) + ".");
  }
  // ";base64" must end the head, so parameters may sit between the type and it, but not after it.
  if (head.size() < 7 || head.compare(head.size() - 7, 7, ";base64") != 0) {
    throw Error(ErrorKind::invalid, "\"" + name + "\" must be " + expected + " in base64.");
  }
  const std::string_view data = address.substr(comma + 1);
  // Each four base64 characters give at most three bytes, so this refuses oversized input before
  // decoding: 100 characters estimate to 75 bytes. The 3 bytes of slack leave borderline cases to
  // the exact check after decoding.
  if (data.size() / 4 * 3 > max_bytes + 3) {
    throw Error(ErrorKind::too_large, "The picture is too large (the limit is " +
                                          std::to_string(max_bytes / (1024 * 1024)) + " MB).");
  }
  ensure_sodium();
  std::string bytes(data.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Spaces, tabs and line breaks inside the data are skipped. end must reach the last character,
  // so trailing text that is not base64 is refused rather than ignored.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), data.data(),
                        data.size(), " \r\n\t", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != data.data() + data.size()) {
    throw Error(ErrorKind::invalid, "\"" + name + "\" is not valid base64.");
  }
  bytes.resize(length);
  // The decoded length is exact here, so this is the check that actually enforces max_bytes.
  if (bytes.size() > max_bytes) {
    throw Error(ErrorKind::too_large, "The picture is too large (the limit is " +
                                          std::to_string(max_bytes / (1024 * 1024)) + " MB).");
  }
  return bytes;
}

}  // namespace tessary::agent
