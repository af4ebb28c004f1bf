// Random identifiers and the clock, in one place so every area makes them the same way.
#pragma once

#include <cstdint>
#include <string>

namespace hosted {

// A random version-4 UUID in its usual text form.
std::string new_uuid();
// `length` random characters from [A-Za-z0-9], for tokens and codes that must not be guessable.
std::string random_text(std::size_t length);
// `length` random decimal digits.
std::string random_digits(std::size_t length);
// Seconds since the epoch.
std::int64_t now_seconds();

}  // namespace hosted
