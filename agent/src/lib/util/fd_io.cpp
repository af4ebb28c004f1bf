/*
 * Loops read and write until the whole transfer is done, retrying calls that a signal interrupted.
 */
#include "util/fd_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tessary::agent {

int write_all_raw(int fd, const void* data, std::size_t length) noexcept {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write advances past what went out, so the next call sends only the rest.
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
  return 0;
}

void write_all(int fd, std::string_view data, const std::string& what) {
  if (const int error = write_all_raw(fd, data.data(), data.size()); error != 0) {
    throw std::system_error(error, std::generic_category(), what);
  }
}

std::string read_all(int fd, const std::string& what, std::size_t limit) {
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), what);
    }
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
    // With a limit of 10, a 100 KiB file returns after the first 64 KiB read: the caller sees more
    // than 10 bytes without the rest being read.
    if (content.size() > limit) return content;
  }
}

}  // namespace tessary::agent
