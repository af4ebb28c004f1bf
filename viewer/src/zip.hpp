#pragma once

// Reads entries out of a zip container (as 3MF uses) from memory: stored and deflated entries, no zip64,
// no encryption. Sizes the archive claims are checked against its bytes and capped before inflating.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model.hpp"

namespace tessary::viewer {

inline constexpr std::size_t kMaxZipEntryBytes = std::size_t{256} << 20;

class ZipArchive {
 public:
  // Empty `error()` when the central directory was found and is sound.
  explicit ZipArchive(Bytes data);
  const std::string& error() const { return error_; }
  std::vector<std::string> names() const;
  // The entry's bytes; nullopt (with `why` said) when it is missing or cannot be unpacked.
  std::optional<std::vector<std::uint8_t>> read(std::string_view name, std::string& why) const;

 private:
  struct Entry {
    std::string name;
    std::uint16_t method = 0;
    std::uint32_t packed = 0;
    std::uint32_t unpacked = 0;
    std::uint32_t local_offset = 0;
  };
  Bytes data_;
  std::vector<Entry> entries_;
  std::string error_;
};

}  // namespace tessary::viewer
