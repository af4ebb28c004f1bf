#include "update_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

namespace tessary::update {
namespace {

// Owners and set-id bits are never taken from the archive (no ARCHIVE_EXTRACT_OWNER or _PERM): the files
// belong to whoever runs the update, with the permissions the umask allows.
constexpr int kExtractFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                              ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;
constexpr std::size_t kBlock = 64 * 1024;

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string cannot_unpack(archive* a) {
  const char* reason = archive_error_string(a);
  return std::string("the update archive cannot be unpacked: ") +
         (reason && *reason ? reason : "it is damaged");
}

std::string refused(std::string_view path) {
  return "the update archive is refused: it holds the path " + std::string(path);
}

// libarchive's secure flags refuse the same names, but with its own words; this check names the member the
// way the user sees it in the archive listing.
bool escapes(std::string_view path) {
  if (path.starts_with('/')) return true;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::string> copy_data(archive* in, archive* out) {
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int rc = archive_read_data_block(in, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return std::nullopt;
    if (rc < ARCHIVE_WARN) return cannot_unpack(in);
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) return cannot_unpack(out);
  }
}

// Names are written relative to the working directory, which the caller has made the target folder.
std::optional<std::string> extract(const std::filesystem::path& file, const std::function<bool()>& stop) {
  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  if (!in || !out) return "the update cannot be unpacked: out of memory";
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_write_disk_set_options(out.get(), kExtractFlags);
  if (archive_read_open_filename(in.get(), file.c_str(), kBlock) != ARCHIVE_OK)
    return cannot_unpack(in.get());

  std::size_t members = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return cannot_unpack(in.get());
    if (stop && stop()) return "the unpacking was stopped";
    ++members;
    const char* name = archive_entry_pathname(entry);
    if (!name) return cannot_unpack(in.get());
    if (escapes(name)) return refused(name);
    if (const char* target = archive_entry_hardlink(entry)) {
      // A second name of a member already unpacked; tar leaves its file type unset.
      if (escapes(target)) return refused(target);
    } else if (mode_t type = archive_entry_filetype(entry);
               type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return refused(name);
    }

    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return cannot_unpack(out.get());
    if (archive_entry_size(entry) > 0) {
      if (auto error = copy_data(in.get(), out.get())) return error;
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return cannot_unpack(out.get());
  }
  if (members == 0) return "the update archive is empty";
  // Folder times and permissions are set last, once nothing more is written into them.
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return cannot_unpack(out.get());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unpack(const std::filesystem::path& archive, const std::filesystem::path& into,
                                  const std::function<bool()>& stop) {
  // The secure flags judge names relative to the working directory, so the extraction needs one of its own:
  // a thread with an unshared working directory leaves every other thread's untouched.
  std::optional<std::string> outcome;
  std::thread worker([&] {
    if (::unshare(CLONE_FS) != 0 || ::chdir(into.c_str()) != 0) {
      outcome = std::string("the update cannot be unpacked: ") + std::strerror(errno);
      return;
    }
    outcome = extract(archive, stop);
  });
  worker.join();
  return outcome;
}

}  // namespace tessary::update
