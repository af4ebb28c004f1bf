#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace tessary::agent {

// Whole reads and writes on a file descriptor. Each goes on after EINTR and after a short read or write, so
// a caller never sees half a transfer. The throwing ones raise std::system_error whose text starts with
// `what` ("cannot write /path/to/file"), so the message names what was being read or written.

// Writes all `length` bytes of `data`. Returns 0, or the errno of the write that failed. Allocates nothing
// and takes no lock, so a child may call it between fork() and exec().
int write_all_raw(int fd, const void* data, std::size_t length) noexcept;

// Writes all of `data`; throws when a write fails.
void write_all(int fd, std::string_view data, const std::string& what);

// Reads up to the end of `fd`. With a `limit`, stops as soon as it holds more than `limit` bytes, so that a
// caller can tell "too big" without reading all of a huge file; the result is then longer than `limit`.
std::string read_all(int fd, const std::string& what,
                     std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace tessary::agent
