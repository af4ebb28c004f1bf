/*
 * Applies the comparison rules stated in the header. keyed turns each node list into ordered keys,
 * and compare_scenes matches the two key lists to sort nodes into missing, extra, moved and
 * recoloured. The text methods turn the results into the one-line verdicts used in fixture
 * summaries. compare_pixels scores two equal-size RGBA buffers by the share of pixels whose colour
 * moved past the threshold, and js_number formats coordinates the way the recorder prints them.
 */
#include "preview/scene_compare.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace tessary::agent::preview {
namespace {

using Json = nlohmann::json;

constexpr double kRoundingSlack = 1e-9;

// node points into the JSON list given to keyed, which must outlive the result.
struct KeyedNode {
  std::string key;
  const Json* node;
};

// The visible nodes keyed as the recorder keys them; a later node with the same key replaces the earlier
// one but keeps its place, as a JavaScript Map would.
std::vector<KeyedNode> keyed(const Json& nodes) {
  std::vector<KeyedNode> out;
  if (!nodes.is_array()) return out;
  std::map<std::string, std::size_t> where;
  std::size_t index = 0;
  // index counts only the nodes kept, so a hidden or rig node does not shift later keys. [Mesh
  // "box", unnamed Group, Mesh "box"] gives "Mesh#box" and "Group@1", and the third node replaces
  // the first at position 0.
  for (const Json& node : nodes) {
    if (!node.is_object()) continue;
    if (const auto visible = node.find("visible"); visible != node.end() && *visible == false) continue;
    // The emulator's controllers and hands come and go with their models' loading, not with the scene.
    if (const auto rig = node.find("rig"); rig != node.end() && *rig == true) continue;
    const std::string type =
        node.contains("type") && node["type"].is_string() ? node["type"].get<std::string>() : "";
    const std::string name =
        node.contains("name") && node["name"].is_string() ? node["name"].get<std::string>() : "";
    std::string key = name.empty() ? type + "@" + std::to_string(index) : type + "#" + name;
    ++index;
    if (const auto found = where.find(key); found != where.end()) {
      out[found->second].node = &node;
    } else {
      where.emplace(key, out.size());
      out.push_back({std::move(key), &node});
    }
  }
  return out;
}

// Any non-numeric coordinate makes the whole position absent, which distance treats as no move.
std::optional<std::vector<double>> position_of(const Json& node) {
  const auto found = node.find("position");
  if (found == node.end() || !found->is_array()) return std::nullopt;
  std::vector<double> out;
  for (const Json& n : *found) {
    if (!n.is_number()) return std::nullopt;
    out.push_back(n.get<double>());
  }
  return out;
}

// The shorter position is padded with zeros: [0,1] against [0,1,0.1] is 0.1 apart.
double distance(const std::optional<std::vector<double>>& a, const std::optional<std::vector<double>>& b) {
  if (!a || !b) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < std::max(a->size(), b->size()); ++i) {
    const double d = (i < a->size() ? (*a)[i] : 0) - (i < b->size() ? (*b)[i] : 0);
    sum += d * d;
  }
  return std::sqrt(sum);
}

std::string position_text(const std::optional<std::vector<double>>& position) {
  if (!position) return "";
  std::string out;
  for (std::size_t i = 0; i < position->size(); ++i) out += (i ? "," : "") + js_number((*position)[i]);
  return out;
}

// A missing colour becomes JSON null, so absent and explicit null compare equal.
Json colour_of(const Json& node) {
  const auto found = node.find("color");
  return found == node.end() ? Json() : *found;
}

std::string colour_text(const Json& colour) {
  if (colour.is_null()) return "—";
  return colour.is_string() ? colour.get<std::string>() : colour.dump();
}

std::string joined(const std::vector<std::string>& items, std::string_view between) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? std::string(between) : "") + items[i];
  return out;
}

}  // namespace

std::string js_number(double value) {
  if (value == 0) return "0";  // also -0
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "Infinity" : "-Infinity");
  char buffer[400];
  const double magnitude = std::abs(value);
  // JavaScript prints fixed notation in this range; to_chars gives the shortest text that reads
  // back exactly, so 1.5 becomes "1.5" and 0.1 becomes "0.1".
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
  }
  // Outside that range to_chars writes text such as "1e-07", which is rewritten below to "1e-7".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string text(buffer, result.ptr);
  // JavaScript writes exponents with a sign and without leading zeros ("1e-7", "1e+21").
  const auto e = text.find('e');
  const int exponent = std::atoi(text.c_str() + e + 1);
  return text.substr(0, e) + "e" + (exponent > 0 ? "+" : "-") + std::to_string(std::abs(exponent));
}

SceneDifference compare_scenes(const Json& golden, const Json& replayed) {
  const std::vector<KeyedNode> before = keyed(golden);
  const std::vector<KeyedNode> after = keyed(replayed);
  std::map<std::string, const Json*> after_by_key;
  // keyed already made the keys unique, so emplace never drops one.
  for (const KeyedNode& node : after) after_by_key.emplace(node.key, node.node);
  std::map<std::string, bool> before_keys;
  for (const KeyedNode& node : before) before_keys.emplace(node.key, true);

  SceneDifference out;
  for (const KeyedNode& node : before) {
    const auto match = after_by_key.find(node.key);
    if (match == after_by_key.end()) {
      out.missing.push_back(node.key);
      continue;
    }
    const auto from = position_of(*node.node);
    const auto to = position_of(*match->second);
    // Positions come rounded to thousandths, so a change of exactly the tolerance (1 → 1.05) is one in
    // decimal terms, however binary fractions round its difference.
    if (distance(from, to) > kMoveTolerance + kRoundingSlack)
      out.moved.push_back(node.key + " " + position_text(from) + " → " + position_text(to));
    const Json colour_before = colour_of(*node.node);
    const Json colour_after = colour_of(*match->second);
    // Compared as JSON, so "#ff0000" and 16711680 count as different colours.
    if (colour_before != colour_after)
      out.recoloured.push_back(node.key + " " + colour_text(colour_before) + " → " +
                               colour_text(colour_after));
  }
  for (const KeyedNode& node : after) {
    if (!before_keys.contains(node.key)) out.extra.push_back(node.key);
  }
  return out;
}

std::string SceneDifference::text() const {
  if (pass()) return "✓ scene matches";
  std::vector<std::string> parts;
  if (!missing.empty()) parts.push_back("missing " + joined(missing, ", "));
  if (!extra.empty()) parts.push_back("extra " + joined(extra, ", "));
  if (!moved.empty()) parts.push_back("moved " + joined(moved, "; "));
  if (!recoloured.empty()) parts.push_back("recoloured " + joined(recoloured, "; "));
  return "✗ " + joined(parts, " · ");
}

// Alpha is ignored. (100,100,100) against (120,110,100) sums 30 and matches, while against
// (120,120,120) it sums 60 and differs.
PictureDifference compare_pixels(std::string_view golden_rgba, std::string_view replayed_rgba) {
  PictureDifference out;
  const std::size_t pixels = golden_rgba.size() / 4;
  // Returns the default ratio of 1, a failure, for empty or unequal-size input.
  if (pixels == 0 || golden_rgba.size() != replayed_rgba.size()) return out;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    int sum = 0;
    for (std::size_t c = 0; c < 3; ++c) {
      sum += std::abs(static_cast<int>(static_cast<unsigned char>(golden_rgba[i * 4 + c])) -
                      static_cast<int>(static_cast<unsigned char>(replayed_rgba[i * 4 + c])));
    }
    if (sum > kPixelThreshold) ++differing;
  }
  out.ratio = static_cast<double>(differing) / static_cast<double>(pixels);
  return out;
}

std::string PictureDifference::text() const {
  char percent[32];
  // One decimal place: a ratio of 0.031 reads "3.1".
  std::snprintf(percent, sizeof percent, "%.1f", ratio * 100);
  return std::string(pass() ? "✓ image matches" : "✗ image differs") + " (" + percent + "% pixels)";
}

}  // namespace tessary::agent::preview
