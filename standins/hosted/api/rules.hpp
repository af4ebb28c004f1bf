#pragma once

// The hosted API's rules on the names people choose (handles, app slugs, custom domains, tags, team names,
// e-mail addresses) and the stable arm of an experiment. Pure functions over text: each `*_problem` returns
// nothing when the value is acceptable, otherwise the reason in words a person understands, so that routes
// can put it straight into an error reply.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hosted::api {

inline constexpr std::size_t kMinHandleChars = 3;
inline constexpr std::size_t kMaxHandleChars = 30;
inline constexpr std::size_t kMaxDisplayNameChars = 60;
inline constexpr std::size_t kMinSlugChars = 3;
inline constexpr std::size_t kMaxSlugChars = 40;
inline constexpr std::size_t kMaxTags = 5;
inline constexpr std::size_t kMaxTagChars = 30;
inline constexpr std::size_t kMaxTeamNameChars = 80;
inline constexpr std::size_t kMaxCollectionNameChars = 80;
inline constexpr std::size_t kMaxEmailChars = 254;
inline constexpr std::size_t kMaxDomainChars = 253;
inline constexpr std::size_t kMaxStoreAddressChars = 500;

// The gallery categories, in the order the client lists them.
const std::vector<std::string>& app_categories();
// The store keys an app may name a page in.
const std::vector<std::string>& store_keys();

// Characters of UTF-8 text (code points), counting a broken byte as one.
std::size_t char_count(std::string_view text);
// Text without leading and trailing spaces, tabs and line breaks.
std::string trimmed(std::string_view text);
// ASCII lower case; other bytes stay as they are.
std::string lower(std::string_view text);

// A handle: 3 to 30 letters (ASCII), digits, "_" or "-". Handles are unique without regard to case.
std::optional<std::string> handle_problem(std::string_view handle);
// A display name: at most 60 characters, no control characters.
std::optional<std::string> display_name_problem(std::string_view name);
// An app's slug, which forms its address: 3 to 40 lower-case letters, digits and dashes, starting and ending
// with a letter or digit, no two dashes in a row.
std::optional<std::string> slug_problem(std::string_view slug);
// A custom domain (already lower-cased): a DNS name of two or more labels of letters, digits and dashes, none
// starting or ending with a dash, the last one not all digits.
std::optional<std::string> domain_problem(std::string_view domain);
// A tag (already trimmed): 1 to 30 characters without control characters or commas.
std::optional<std::string> tag_problem(std::string_view tag);
// A team's or a collection's name (already trimmed): 1 to `max_chars` characters without control characters.
std::optional<std::string> name_problem(std::string_view name, std::size_t max_chars, std::string_view what);
// An e-mail address as an invitation may name it: one "@", something before it, a dotted domain after it.
std::optional<std::string> email_problem(std::string_view email);
// A store page address: https, at most 500 characters, no spaces or control characters.
std::optional<std::string> store_address_problem(std::string_view address);

// 64-bit FNV-1a: a hash that stays the same across runs, builds and machines, unlike std::hash.
std::uint64_t stable_hash(std::string_view text);
// The arm (0 .. arm_count-1) of a user in an experiment; the same user always lands in the same arm.
std::size_t arm_index(std::string_view user_id, std::string_view experiment, std::size_t arm_count);

}  // namespace hosted::api
