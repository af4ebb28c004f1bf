/*
 * Reads a PCL point cloud file into a Model holding one point cloud with positions and, when an
 * rgb or rgba field exists, colours. read_pcd parses the text header up to its DATA line into
 * Field descriptions and a point count, then lays the fields out in header order to find each
 * one's offset within a point. The body is read as whitespace-separated text, as interleaved
 * binary records, or as LZF-compressed binary that lzf_decompress unpacks into per-field columns.
 * From each point only the x, y, z and colour fields are read; the other fields are measured only
 * to find where these lie.
 */
#include <cstring>

#include "readers.hpp"
#include "text.hpp"

namespace tessary::viewer {
namespace {

// The header must reach its DATA line within this many lines, counting comments and blanks.
constexpr std::size_t kMaxHeaderLines = 64;
constexpr std::size_t kMaxFields = 256;
// LZF turns at most 3 bytes into 264; a claim beyond that ratio is a lie.
constexpr std::uint64_t kMaxLzfRatio = 90;

struct Field {
  std::string name;
  std::size_t size = 4;
  char type = 'F';
  std::size_t count = 1;
  std::size_t offset = 0;  // within one point, for the interleaved layouts
};

// Reads one value of the field at p as a double. TYPE F needs SIZE 4 or 8 and gives 0 otherwise,
// 'U' falls to the unsigned default, and since SIZE is limited to 1, 2, 4 or 8 the integer
// defaults read 8 bytes.
double value_at(const std::uint8_t* p, const Field& field) {
  switch (field.type) {
    case 'F':
      if (field.size == 4) {
        float f;
        std::memcpy(&f, p, 4);
        return f;
      } else if (field.size == 8) {
        double d;
        std::memcpy(&d, p, 8);
        return d;
      }
      return 0;
    case 'I':
      switch (field.size) {
        case 1:
          return static_cast<std::int8_t>(p[0]);
        case 2: {
          std::int16_t v;
          std::memcpy(&v, p, 2);
          return v;
        }
        case 4: {
          std::int32_t v;
          std::memcpy(&v, p, 4);
          return v;
        }
        default: {
          std::int64_t v;
          std::memcpy(&v, p, 8);
          return static_cast<double>(v);
        }
      }
    default:
      switch (field.size) {
        case 1:
          return p[0];
        case 2: {
          std::uint16_t v;
          std::memcpy(&v, p, 2);
          return v;
        }
        case 4: {
          std::uint32_t v;
          std::memcpy(&v, p, 4);
          return v;
        }
        default: {
          std::uint64_t v;
          std::memcpy(&v, p, 8);
          return static_cast<double>(v);
        }
      }
  }
}

// A colour written as a number; one that no 32-bit word holds (negative, too large, not a number) is black
// rather than a conversion with no defined result.
std::uint32_t word_of(double value) {
  return value >= 0 && value <= 4294967295.0 ? static_cast<std::uint32_t>(value) : 0;
}

// The packed colour word: PCL stores it as the bits of a float or as an unsigned integer.
std::uint32_t colour_word(const std::uint8_t* p, const Field& field) {
  // A 4-byte field's bits are taken as they are, which covers both a float-packed colour and a
  // 4-byte unsigned one; other sizes go through their numeric value.
  if (field.size == 4) {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
  }
  return word_of(value_at(p, field));
}

}  // namespace

// Exposed for its own tests: false when the stream is damaged or does not fill `out` exactly.
bool lzf_decompress(Bytes in, std::uint8_t* out, std::size_t out_size) {
  // ip reads the stream and op writes out; every copy is bounds-checked on both sides before it
  // happens.
  std::size_t ip = 0, op = 0;
  while (ip < in.size()) {
    const std::size_t ctrl = in[ip++];
    // A control byte below 32 starts a literal run of ctrl + 1 bytes.
    if (ctrl < 32) {
      const std::size_t length = ctrl + 1;
      if (ip + length > in.size() || op + length > out_size) return false;
      std::memcpy(out + op, in.data() + ip, length);
      ip += length;
      op += length;
      continue;
    }
    // Otherwise it is a back reference: the top 3 bits give the length minus 2, with 7 meaning a
    // further byte is added to it, and the low 5 bits with the next byte give the distance minus
    // 1. E.g. ctrl 0x25 then 0x03 copies 3 bytes from (5 × 256) + 3 + 1 = 1284 bytes back.
    std::size_t length = ctrl >> 5;
    if (length == 7) {
      if (ip >= in.size()) return false;
      length += in[ip++];
    }
    if (ip >= in.size()) return false;
    const std::size_t back = ((ctrl & 0x1f) << 8) + in[ip++] + 1;
    length += 2;
    if (back > op || op + length > out_size) return false;
    // Byte by byte: the copy may overlap what it writes.
    for (std::size_t k = 0; k < length; ++k, ++op) out[op] = out[op - back];
  }
  // Output that stops short of out_size also counts as damage.
  return op == out_size;
}

ReadResult read_pcd(Bytes data) {
  ReadResult result;
  // Prefixes every message with "this PCD " and returns the result it sets, so each check can
  // return fail(...) directly.
  auto fail = [&](std::string message) {
    result.error = "this PCD " + std::move(message);
    return std::move(result);
  };
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  std::vector<Field> fields;
  std::int64_t width = -1, height = 1, points = -1;
  std::string encoding;
  std::size_t at = 0;
  // The loop runs until a DATA line sets encoding; `at` is left at the first byte after that line,
  // where the body starts.
  for (std::size_t line_number = 1; encoding.empty(); ++line_number) {
    if (at >= text.size() || line_number > kMaxHeaderLines) return fail("has no DATA line in its header");
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const auto w = words(trimmed(text.substr(at, end - at)));
    at = end + 1;
    if (w.empty() || w[0].starts_with("#")) continue;
    // Keywords, field names and the encoding are lower-cased, so the header is read without regard
    // to case.
    const std::string key = lower(w[0]);
    if (key == "fields") {
      // A repeated FIELDS line starts the list again, dropping any SIZE, TYPE or COUNT already
      // given.
      fields.clear();
      if (w.size() - 1 > kMaxFields) return fail("has more than " + std::to_string(kMaxFields) + " fields");
      for (std::size_t k = 1; k < w.size(); ++k) fields.push_back({lower(w[k])});
    } else if (key == "size" || key == "type" || key == "count") {
      // SIZE, TYPE and COUNT need one value per field, so they must follow FIELDS.
      if (w.size() - 1 != fields.size()) {
        return fail("names " + std::to_string(fields.size()) + " fields but gives " +
                    std::to_string(w.size() - 1) + " " + key + " values");
      }
      for (std::size_t k = 1; k < w.size(); ++k) {
        Field& field = fields[k - 1];
        if (key == "type") {
          field.type = static_cast<char>(w[k].size() == 1 ? w[k][0] : '?');
          if (field.type != 'F' && field.type != 'I' && field.type != 'U')
            return fail("has an unknown TYPE \"" + shown(w[k]) + "\"");
          continue;
        }
        const auto value = integer(w[k]);
        if (key == "size" && (!value || (*value != 1 && *value != 2 && *value != 4 && *value != 8))) {
          return fail("has a field SIZE of \"" + shown(w[k]) + "\"; it must be 1, 2, 4 or 8");
        }
        if (key == "count" && (!value || *value < 1 || *value > 4096))
          return fail("has a field COUNT of \"" + shown(w[k]) + "\"");
        (key == "size" ? field.size : field.count) = static_cast<std::size_t>(*value);
      }
    } else if (key == "width" || key == "height" || key == "points") {
      const auto value = w.size() == 2 ? integer(w[1]) : std::nullopt;
      if (!value || *value < 0) return fail("has a " + std::string(w[0]) + " that is not a count");
      (key == "width" ? width : key == "height" ? height : points) = *value;
    } else if (key == "data") {
      encoding = w.size() == 2 ? lower(w[1]) : "?";
      if (encoding != "ascii" && encoding != "binary" && encoding != "binary_compressed") {
        return fail("stores its points as \"" + shown(w.size() == 2 ? w[1] : "") +
                    "\", which is not read here");
      }
    }
  }
  // Without POINTS the count is width × height, with height 1 unless given; with neither it is 0,
  // which fails later as having no points.
  if (points < 0) points = width >= 0 ? width * height : 0;
  if (points > static_cast<std::int64_t>(kMaxVertices)) {
    return fail("says it has " + std::to_string(points) + " points, more than can be shown");
  }
  const auto count = static_cast<std::size_t>(points);
  const Field* axes[3] = {nullptr, nullptr, nullptr};
  const Field* colour = nullptr;
  std::size_t point_size = 0;
  std::size_t values_per_point = 0;
  // Offsets run in header order: x, y, z and rgb each of SIZE 4 give offsets 0, 4, 8, 12 and a
  // 16-byte point; a field's COUNT multiplies its width.
  for (auto& field : fields) {
    field.offset = point_size;
    point_size += field.size * field.count;
    values_per_point += field.count;
    // If a name repeats, the last field with it is used.
    if (field.name == "x") axes[0] = &field;
    if (field.name == "y") axes[1] = &field;
    if (field.name == "z") axes[2] = &field;
    if (field.name == "rgb" || field.name == "rgba") colour = &field;
  }
  if (axes[0] == nullptr || axes[1] == nullptr || axes[2] == nullptr) return fail("has no x, y and z fields");

  PointCloud cloud;
  cloud.positions.resize(count * 3);
  if (colour != nullptr) cloud.colours.resize(count * 3);
  // The packed word holds red in bits 16–23, green in 8–15 and blue in 0–7; any top byte is
  // ignored.
  auto put_colour = [&](std::size_t i, std::uint32_t word) {
    cloud.colours[i * 3] = static_cast<std::uint8_t>(word >> 16);
    cloud.colours[i * 3 + 1] = static_cast<std::uint8_t>(word >> 8);
    cloud.colours[i * 3 + 2] = static_cast<std::uint8_t>(word);
  };
  // When the header ends at the end of the data, the body is empty rather than out of range.
  const Bytes body = data.subspan(std::min(at, data.size()));

  // One point per non-blank line; lines after `count` points are ignored.
  if (encoding == "ascii") {
    std::size_t i = 0;
    std::string problem;
    const std::string_view rest(reinterpret_cast<const char*>(body.data()), body.size());
    for_each_line(rest, [&](std::string_view line) {
      if (!problem.empty() || i >= count) return;
      const auto w = words(trimmed(line));
      if (w.empty()) return;
      // Only the first value of each field is used; word_index skips the rest of that field's
      // COUNT values.
      if (w.size() < values_per_point) {
        problem = "has a point with " + std::to_string(w.size()) + " values instead of " +
                  std::to_string(values_per_point);
        return;
      }
      std::size_t word_index = 0;
      for (const auto& field : fields) {
        const auto value = number(w[word_index]);
        if (!value) {
          problem = "has \"" + shown(w[word_index]) + "\" where a number belongs";
          return;
        }
        for (int a = 0; a < 3; ++a) {
          if (&field == axes[a])
            cloud.positions[i * 3 + static_cast<std::size_t>(a)] = static_cast<float>(*value);
        }
        if (&field == colour) {
          std::uint32_t word;
          // A float colour is the float's bit pattern, so the value is narrowed to float and its
          // bytes reused; integer colours are taken by value.
          if (field.type == 'F') {
            const float f = static_cast<float>(*value);
            std::memcpy(&word, &f, 4);
          } else {
            word = word_of(*value);
          }
          put_colour(i, word);
        }
        word_index += field.count;
      }
      ++i;
    });
    if (!problem.empty()) return fail(problem);
    if (i < count)
      return fail("says it has " + std::to_string(count) + " points but holds " + std::to_string(i));
  } else {
    // Bytes the points take once unpacked, count × point_size, in 64 bits.
    const std::uint64_t needed = static_cast<std::uint64_t>(count) * point_size;
    std::vector<std::uint8_t> unpacked;
    const std::uint8_t* base = body.data();
    const bool columns = encoding == "binary_compressed";
    if (columns) {
      // The compressed body starts with two 32-bit words, the packed and unpacked sizes, before
      // the LZF data.
      if (body.size() < 8) return fail("ends before its compressed points begin");
      std::uint32_t packed_size, unpacked_size;
      std::memcpy(&packed_size, body.data(), 4);
      std::memcpy(&unpacked_size, body.data() + 4, 4);
      if (packed_size > body.size() - 8) {
        return fail("says its compressed points take " + std::to_string(packed_size) + " bytes but holds " +
                    std::to_string(body.size() - 8));
      }
      if (unpacked_size != needed) {
        return fail("says it has " + std::to_string(count) + " points (" + std::to_string(needed) +
                    " bytes) but its compressed data unpacks to " + std::to_string(unpacked_size));
      }
      // Refuses size claims that LZF could not reach, before allocating: 100 packed bytes allow at
      // most 100 × 90 + 64 = 9064 unpacked bytes.
      if (needed > static_cast<std::uint64_t>(packed_size) * kMaxLzfRatio + 64) {
        return fail("claims " + std::to_string(needed) + " bytes of points from " +
                    std::to_string(packed_size) + " compressed bytes");
      }
      unpacked.resize(static_cast<std::size_t>(needed));
      if (!lzf_decompress(body.subspan(8, packed_size), unpacked.data(), unpacked.size())) {
        return fail("has compressed points that are damaged");
      }
      base = unpacked.data();
    } else if (needed > body.size()) {
      return fail("says it has " + std::to_string(count) + " points but holds " +
                  std::to_string(point_size ? body.size() / point_size : 0));
    }
    // Interleaved: one point after another. Compressed: each field's values for all points, field by field.
    auto address = [&](const Field& field, std::size_t i) {
      // In the column layout each field's values for all points lie together, so field.offset ×
      // count finds that field's block: with count 10, the y column of the 16-byte example starts
      // at 4 × 10 = 40, and point 3's y at 40 + 3 × 4 = 52.
      return columns ? base + field.offset * count + i * field.size * field.count
                     : base + i * point_size + field.offset;
    };
    for (std::size_t i = 0; i < count; ++i) {
      for (int a = 0; a < 3; ++a) {
        cloud.positions[i * 3 + static_cast<std::size_t>(a)] =
            static_cast<float>(value_at(address(*axes[a], i), *axes[a]));
      }
      if (colour != nullptr) put_colour(i, colour_word(address(*colour, i), *colour));
    }
  }
  // Checked after reading, so an empty cloud fails whichever encoding it used.
  if (count == 0) return fail("has no points");
  result.model.clouds.push_back(std::move(cloud));
  return result;
}

}  // namespace tessary::viewer
