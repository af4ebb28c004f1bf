/*
 * Writes files so that a reader only ever sees the old content or the whole new content. The data
 * goes into a hidden temporary file in the target's own folder and is flushed. It is then renamed
 * over the target, or linked to it, and the folder itself is flushed. read_file gives back nothing
 * for a missing file and throws for any other failure.
 */
#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/fd_io.hpp"
#include "util/secure.hpp"
#include "util/unique_fd.hpp"

namespace tessary::agent {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

// Flushes the folder so that a rename in it survives a crash.
void sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

// Removes the temporary file unless it was handed over to its final name.
class TempFile {
 public:
  // For /s/places.json the temporary name is /s/.places.json.tmp- followed by 12 random hex
  // digits; keeping it in the same folder keeps the rename within one file system.
  explicit TempFile(const std::filesystem::path& target)
      : path_(target.parent_path() / ("." + target.filename().string() + ".tmp-" + random_hex(6))) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // After a rename the temporary name no longer exists and unlink just fails; after link both
  // names point at the file, so this drops only the temporary one.
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::filesystem::path& path() const { return path_; }

  void write(std::string_view content) {
    UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) fail("cannot create", path_, errno);
    write_all(fd.get(), content, "cannot write " + path_.string());
    // Flushing before the rename or link means the final name never points at data that is still
    // only in memory.
    if (::fsync(fd.get()) != 0) fail("cannot write", path_, errno);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace

void write_file_atomically(const std::filesystem::path& target, std::string_view content) {
  TempFile temp(target);
  temp.write(content);
  if (::rename(temp.path().c_str(), target.c_str()) != 0) fail("cannot replace", target, errno);
  sync_folder(target.parent_path());
}

bool create_file_atomically(const std::filesystem::path& target, std::string_view content) {
  TempFile temp(target);
  temp.write(content);
  // link() refuses to replace an existing name, which makes "create unless present" a single step.
  if (::link(temp.path().c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) return false;
    fail("cannot create", target, errno);
  }
  sync_folder(target.parent_path());
  return true;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot read", path, errno);
  }
  return read_all(fd.get(), "cannot read " + path.string());
}

}  // namespace tessary::agent
