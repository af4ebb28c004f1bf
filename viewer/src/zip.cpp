/*
 * Finds a zip archive's end record by scanning backwards from the end of its bytes, then walks the
 * central directory that record points to and keeps each entry's name, method, sizes and local
 * header offset. read() looks an entry up by name and checks its local header and claimed sizes
 * against the archive's bytes. It then returns stored bytes unchanged or inflates deflated ones.
 * The constructor reports failure through error_ and read() through its why argument; neither
 * throws.
 */
#include "zip.hpp"

#include <stb_image.h>

#include <cstring>

namespace tessary::viewer {
namespace {

// Record signatures, compared as little-endian words: the end record, each central directory
// record and each local header.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
// The end record is 22 fixed bytes followed by a comment of at most 0xffff bytes, so it must start
// within that distance of the last 22 bytes.
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kLongestComment = 0xffff;
constexpr std::size_t kCentralBytes = 46;
constexpr std::size_t kLocalBytes = 30;
constexpr std::size_t kMaxEntries = 65535;
// Deflate cannot expand more than about 1032 to 1; a larger claim is a lie.
constexpr std::uint64_t kMaxInflateRatio = 1032;
constexpr int kStored = 0;
constexpr int kDeflated = 8;

// Little-endian reads; the caller must already know that two, or four, bytes remain at p.
std::uint16_t u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

ZipArchive::ZipArchive(Bytes data) : data_(data) {
  if (data.size() < kEndBytes) {
    error_ = "it is too short to be a zip archive";
    return;
  }
  // Scans back from the last place a 22-byte end record can start. For a 100-byte file that is
  // offset 78 down to 0; for a 200000-byte file it stops at 200000 - 22 - 65535 = 134443.
  std::size_t end = data.size() - kEndBytes;
  const std::size_t lowest =
      data.size() - kEndBytes > kLongestComment ? data.size() - kEndBytes - kLongestComment : 0;
  while (u32(&data[end]) != kEndSignature) {
    if (end == lowest) {
      error_ = "it is not a zip archive";
      return;
    }
    --end;
  }
  // Within the end record, the total entry count is at +10, the directory size at +12 and the
  // directory offset at +16.
  const std::size_t count = u16(&data[end + 10]);
  const std::uint64_t directory_size = u32(&data[end + 12]);
  const std::uint64_t directory = u32(&data[end + 16]);
  // The sum is taken in 64 bits so two large 32-bit values cannot wrap around and pass; the
  // directory must end no later than the end record starts.
  if (directory + directory_size > end || count > kMaxEntries) {
    error_ = "its table of contents lies outside the archive";
    return;
  }
  std::size_t at = static_cast<std::size_t>(directory);
  for (std::size_t i = 0; i < count; ++i) {
    // Each record's fixed part must fit before the end record and begin with the central
    // signature. A failure here leaves the records already parsed in entries_.
    if (at + kCentralBytes > end || u32(&data[at]) != kCentralSignature) {
      error_ = "its table of contents is damaged";
      return;
    }
    Entry entry;
    entry.method = u16(&data[at + 10]);
    entry.packed = u32(&data[at + 20]);
    entry.unpacked = u32(&data[at + 24]);
    const std::size_t name_bytes = u16(&data[at + 28]);
    const std::size_t extra = u16(&data[at + 30]);
    const std::size_t comment = u16(&data[at + 32]);
    entry.local_offset = u32(&data[at + 42]);
    // The name, extra and comment lengths are only known now, so the whole record is checked again
    // before the name is copied.
    if (at + kCentralBytes + name_bytes + extra + comment > end) {
      error_ = "its table of contents is damaged";
      return;
    }
    // The name is kept as raw bytes with no encoding conversion, and read() matches it byte for
    // byte.
    entry.name.assign(reinterpret_cast<const char*>(&data[at + kCentralBytes]), name_bytes);
    entries_.push_back(std::move(entry));
    // The next record follows directly after this one's variable fields.
    at += kCentralBytes + name_bytes + extra + comment;
  }
}

// Copies the names in directory order, including any parsed before a damage error.
std::vector<std::string> ZipArchive::names() const {
  std::vector<std::string> out;
  for (const auto& entry : entries_) out.push_back(entry.name);
  return out;
}

std::optional<std::vector<std::uint8_t>> ZipArchive::read(std::string_view name, std::string& why) const {
  const Entry* entry = nullptr;
  // Linear search; if two entries share a name, the first in directory order wins.
  for (const auto& e : entries_) {
    if (e.name == name) {
      entry = &e;
      break;
    }
  }
  if (entry == nullptr) {
    why = "it has no " + std::string(name);
    return std::nullopt;
  }
  // The central record's offset is used only after the local header it points to is in range and
  // carries its signature.
  const std::uint64_t local = entry->local_offset;
  if (local + kLocalBytes > data_.size() || u32(&data_[local]) != kLocalSignature) {
    why = "its entry " + std::string(name) + " is damaged";
    return std::nullopt;
  }
  // Data starts after the local header's own name and extra fields, whose lengths at +26 and +28
  // may differ from the central record's.
  const std::uint64_t start = local + kLocalBytes + u16(&data_[local + 26]) + u16(&data_[local + 28]);
  // A size of all ones marks a zip64 entry whose real sizes are stored elsewhere, so the entry is
  // refused rather than misread.
  if (entry->packed == 0xffffffff || entry->unpacked == 0xffffffff) {
    why = "it is a zip64 archive, which is not read here";
    return std::nullopt;
  }
  if (start + entry->packed > data_.size()) {
    why = "its entry " + std::string(name) + " says it holds " + std::to_string(entry->packed) +
          " bytes but the archive ends before them";
    return std::nullopt;
  }
  // Caps the output at kMaxZipEntryBytes (256 MiB) before anything is allocated.
  if (entry->unpacked > kMaxZipEntryBytes) {
    why = "its entry " + std::string(name) + " unpacks to " + std::to_string(entry->unpacked) +
          " bytes, more than can be shown";
    return std::nullopt;
  }
  const std::uint8_t* packed = data_.data() + start;
  if (entry->method == kStored) {
    // A stored entry's two sizes must agree, since its bytes are copied out unchanged.
    if (entry->packed != entry->unpacked) {
      why = "its entry " + std::string(name) + " is damaged";
      return std::nullopt;
    }
    return std::vector<std::uint8_t>(packed, packed + entry->packed);
  }
  if (entry->method != kDeflated) {
    why = "its entry " + std::string(name) + " is packed in a way that is not read here";
    return std::nullopt;
  }
  // With 10 packed bytes the claim may be at most 10 * 1032 + 64 = 10384; the slack of 64 lets
  // very short streams claim small outputs.
  if (entry->unpacked > static_cast<std::uint64_t>(entry->packed) * kMaxInflateRatio + 64) {
    why = "its entry " + std::string(name) + " claims to unpack to " + std::to_string(entry->unpacked) +
          " bytes from " + std::to_string(entry->packed);
    return std::nullopt;
  }
  // An empty entry is returned without calling the inflater, which would otherwise get a zero-size
  // output buffer.
  if (entry->unpacked == 0) return std::vector<std::uint8_t>{};
  // The inflater reads a little past the end of a stream that ends exactly at the end of its input.
  std::vector<char> input(packed, packed + entry->packed);
  input.insert(input.end(), 4, 0);
  std::vector<std::uint8_t> out(entry->unpacked);
  // The stb inflater decodes raw deflate with no zlib header, the form zip method 8 holds, and
  // returns the number of bytes written or a negative value. A result shorter than claimed means
  // the stream and the directory disagree.
  const int got =
      stbi_zlib_decode_noheader_buffer(reinterpret_cast<char*>(out.data()), static_cast<int>(out.size()),
                                       input.data(), static_cast<int>(input.size()));
  if (got < 0 || static_cast<std::uint32_t>(got) != entry->unpacked) {
    why = "its entry " + std::string(name) + " could not be unpacked";
    return std::nullopt;
  }
  return out;
}

}  // namespace tessary::viewer
