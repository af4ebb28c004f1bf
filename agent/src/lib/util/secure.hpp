#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessary::agent {

// Prepares libsodium; safe to call more than once and from any thread. Throws std::runtime_error when the
// library cannot start (no entropy source).
void ensure_sodium();

// Lower-case hexadecimal text of `bytes` random bytes from the operating system's secure generator.
std::string random_hex(std::size_t bytes);

// A random (version 4) UUID in its usual lower-case 8-4-4-4-12 text form.
std::string random_uuid();

// Compares two secrets in time that depends on neither their contents nor their lengths.
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace tessary::agent
