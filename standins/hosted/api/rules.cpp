/*
 * Checks the names and addresses people type for the hosted API, and picks a stable experiment
 * arm, all as pure functions over text. Each `*_problem` check runs its tests in a fixed order and
 * returns the first failure as a sentence, so a value with several faults reports only the
 * earliest one. Lengths are counted in bytes where only ASCII may pass, and in code points through
 * `char_count` where any UTF-8 may. `arm_index` builds a key and reduces `stable_hash` of it
 * modulo the arm count, so a user's arm stays the same across restarts.
 */
#include "rules.hpp"

#include <algorithm>

namespace hosted::api {
namespace {

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_lower_alnum(char c) {
  return (c >= 'a' && c <= 'z') || is_digit(c);
}
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// Takes unsigned char so that the bytes of UTF-8 sequences, 0x80 and above, never count as control
// characters; callers cast before calling.
bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return is_control(static_cast<unsigned char>(c)); });
}

// Builds counts for messages: plural(1, "character") gives "1 character" and plural(60,
// "character") gives "60 characters".
std::string plural(std::size_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

}  // namespace

const std::vector<std::string>& app_categories() {
  static const std::vector<std::string> categories{"Games",        "Education", "Training", "Product",
                                                   "Architecture", "Art",       "Tools",    "Social",
                                                   "Science",      "Other"};
  return categories;
}

const std::vector<std::string>& store_keys() {
  static const std::vector<std::string> keys{"meta", "google", "apple", "testflight"};
  return keys;
}

// For "é", stored as 0xC3 0xA9, the second byte is a continuation byte, so the count is 1.
std::size_t char_count(std::string_view text) {
  // Every byte that does not continue a sequence starts a character.
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string trimmed(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  // For text made only of whitespace, the first loop stops at end and the second at begin, so the
  // substring is empty and the indices never cross.
  return std::string(text.substr(begin, end - begin));
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A to Z change; every byte of a multi-byte UTF-8 character is 0x80 or above, so such
    // characters stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> handle_problem(std::string_view handle) {
  // Bytes are counted here, which equals characters because the check below admits only ASCII.
  if (handle.size() < kMinHandleChars || handle.size() > kMaxHandleChars) {
    return "A handle has " + std::to_string(kMinHandleChars) + " to " + std::to_string(kMaxHandleChars) +
           " characters.";
  }
  const bool allowed = std::all_of(handle.begin(), handle.end(), [](char c) {
    return is_ascii_letter(c) || is_digit(c) || c == '_' || c == '-';
  });
  if (!allowed) return std::string("A handle may hold only letters, digits, _ and -.");
  return std::nullopt;
}

std::optional<std::string> display_name_problem(std::string_view name) {
  if (char_count(name) > kMaxDisplayNameChars) {
    return "The name shown has at most " + plural(kMaxDisplayNameChars, "character") + ".";
  }
  if (has_control(name)) return std::string("The name shown may not hold control characters.");
  return std::nullopt;
}

std::optional<std::string> slug_problem(std::string_view slug) {
  if (slug.size() < kMinSlugChars || slug.size() > kMaxSlugChars) {
    return "An app's name has " + std::to_string(kMinSlugChars) + " to " + std::to_string(kMaxSlugChars) +
           " characters.";
  }
  if (!std::all_of(slug.begin(), slug.end(), [](char c) { return is_lower_alnum(c) || c == '-'; })) {
    return std::string("An app's name may hold only lowercase letters, digits and dashes.");
  }
  // Reached only after the length check passed, so front() and back() have a byte to read.
  if (slug.front() == '-' || slug.back() == '-') {
    return std::string("An app's name starts and ends with a letter or a digit.");
  }
  if (slug.find("--") != std::string_view::npos)
    return std::string("An app's name has no two dashes in a row.");
  return std::nullopt;
}

std::optional<std::string> domain_problem(std::string_view domain) {
  if (domain.empty()) return std::string("Give a domain name, such as app.example.com.");
  if (domain.size() > kMaxDomainChars) {
    return "A domain name has at most " + plural(kMaxDomainChars, "character") + ".";
  }
  // The echoed value is cut to 80 bytes so that long input cannot swell the message; the cut may
  // split a UTF-8 character.
  const std::string shown = "\"" + std::string(domain.substr(0, 80)) + "\"";
  std::size_t labels = 0;
  std::size_t start = 0;
  std::string_view last;
  // The last label ends at the text's end, where dot becomes size and start becomes size+1, which
  // ends the loop. A trailing dot, as in "a.b.", leaves start equal to size, so one more empty
  // label is read and rejected; a leading dot or ".." fails the same way.
  while (start <= domain.size()) {
    const std::size_t dot = std::min(domain.find('.', start), domain.size());
    const std::string_view label = domain.substr(start, dot - start);
    if (label.empty() || label.size() > 63) {
      return shown + " is not a domain name: each part between dots has 1 to 63 characters.";
    }
    // Upper-case letters fail here, which is why callers pass the domain already lower-cased.
    if (!std::all_of(label.begin(), label.end(), [](char c) { return is_lower_alnum(c) || c == '-'; })) {
      return shown + " is not a domain name: use letters, digits, dashes and dots only.";
    }
    if (label.front() == '-' || label.back() == '-') {
      return shown + " is not a domain name: no part starts or ends with a dash.";
    }
    ++labels;
    last = label;
    start = dot + 1;
  }
  // For "app.example.com" the loop counted 3 labels and kept "com" as the last; "localhost" has
  // only 1 and fails here.
  if (labels < 2) return shown + " is not a full domain name: it needs a dot, as in app.example.com.";
  if (std::all_of(last.begin(), last.end(), is_digit)) {
    return shown + " is an address, not a domain name.";
  }
  return std::nullopt;
}

std::optional<std::string> tag_problem(std::string_view tag) {
  if (tag.empty()) return std::string("A tag may not be empty.");
  if (char_count(tag) > kMaxTagChars) return "A tag has at most " + plural(kMaxTagChars, "character") + ".";
  if (has_control(tag) || tag.find(',') != std::string_view::npos) {
    return std::string("A tag may not hold commas or control characters.");
  }
  return std::nullopt;
}

// `what` is the noun put into every message: "team" gives "Give the team a name."
std::optional<std::string> name_problem(std::string_view name, std::size_t max_chars, std::string_view what) {
  if (name.empty()) return "Give the " + std::string(what) + " a name.";
  if (char_count(name) > max_chars) {
    return "The " + std::string(what) + "'s name has at most " + plural(max_chars, "character") + ".";
  }
  if (has_control(name)) return "The " + std::string(what) + "'s name may not hold control characters.";
  return std::nullopt;
}

std::optional<std::string> email_problem(std::string_view email) {
  const std::string shown = "\"" + std::string(email.substr(0, 80)) + "\"";
  if (email.empty()) return std::string("Give an e-mail address.");
  if (email.size() > kMaxEmailChars) return std::string("That e-mail address is too long.");
  const std::size_t at = email.find('@');
  if (at == std::string_view::npos || at == 0 || email.find('@', at + 1) != std::string_view::npos) {
    return shown + " is not an e-mail address.";
  }
  const std::string_view domain = email.substr(at + 1);
  // When @ is the last character the domain is empty; find('.') fails first, so front() and back()
  // are never called on it.
  if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.') {
    return shown + " is not an e-mail address.";
  }
  if (has_control(email) || std::any_of(email.begin(), email.end(), is_space)) {
    return shown + " is not an e-mail address.";
  }
  return std::nullopt;
}

std::optional<std::string> store_address_problem(std::string_view address) {
  if (address.size() > kMaxStoreAddressChars) {
    return "A store page address has at most " + plural(kMaxStoreAddressChars, "character") + ".";
  }
  if (!address.starts_with("https://") || address.size() == 8) {
    return std::string("A store page address starts with https://.");
  }
  if (has_control(address) || std::any_of(address.begin(), address.end(), is_space)) {
    return std::string("A store page address may not hold spaces.");
  }
  return std::nullopt;
}

// Each byte is XORed in before the multiply, which is the FNV-1a order. Bytes pass through
// unsigned char, so the result does not depend on whether char is signed.
std::uint64_t stable_hash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::size_t arm_index(std::string_view user_id, std::string_view experiment, std::size_t arm_count) {
  // Zero arms would make the modulo divide by zero, so 0 is returned instead.
  if (arm_count == 0) return 0;
  std::string key(experiment);
  // The newline separates experiment from user, so that for example "ab"+"c" and "a"+"bc" make
  // different keys.
  key += '\n';
  key += user_id;
  // The modulo keeps the index below arm_count: with 2 arms, the parity of the hash decides
  // between arm 0 and arm 1.
  return static_cast<std::size_t>(stable_hash(key) % arm_count);
}

}  // namespace hosted::api
