/*
 * Confines caller-given paths to one project folder. check_project_path first refuses unsafe text.
 * PathGuard::walk then resolves the path one segment at a time with lstat, following links itself,
 * and splits it into existing real segments and names still missing. Each operation then reopens
 * the parent through open_folder, which uses one O_NOFOLLOW openat per segment starting from the
 * root, and acts with *at calls on that descriptor. A link swapped in after the walk therefore
 * fails with ELOOP or ENOTDIR and is reported as a conflict. Writes go to a temporary file in the
 * target folder that is synced and then renamed over the name.
 */
#include "files/path_guard.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <optional>
#include <system_error>

#include "files/project_tree.hpp"
#include "http/api.hpp"
#include "util/fd_io.hpp"
#include "util/secure.hpp"

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;

// Caps the links walk follows for a whole path, counted across all segments; the 41st hop is
// reported as leading outside, which also ends link cycles.
constexpr int kMaxLinkHops = 40;
constexpr std::size_t kShownPathChars = 80;

// The path as it may appear in a message: control characters shown as "?", long ones cut.
std::string shown(std::string_view text) {
  std::string out;
  // The cut is by bytes, so a multibyte character straddling byte 80 is split in the message.
  for (const char c : text.substr(0, kShownPathChars)) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes 0x00–0x1f and DEL become '?', so a newline or terminal escape in a path is not echoed
    // into the message as it is.
    out.push_back(byte < 0x20 || byte == 0x7f ? '?' : c);
  }
  if (text.size() > kShownPathChars) out += "…";
  return out;
}

// refuse, outside, missing and changed each throw one Error kind: invalid, forbidden, not_found
// and conflict respectively.
[[noreturn]] void refuse(std::string_view text, std::string_view why) {
  throw Error(ErrorKind::invalid,
              "The path \"" + shown(text) + "\" is not allowed: " + std::string(why) + ".");
}

[[noreturn]] void outside(std::string_view text) {
  throw Error(ErrorKind::forbidden, "The path \"" + shown(text) + "\" leads outside the project.");
}

[[noreturn]] void missing(std::string_view text) {
  throw Error(ErrorKind::not_found, "There is no file \"" + shown(text) + "\" in this project.");
}

[[noreturn]] void changed(std::string_view text) {
  throw Error(ErrorKind::conflict,
              "The path \"" + shown(text) + "\" changed while it was being used; try again.");
}

[[noreturn]] void failed(std::string_view what, std::string_view text, int error) {
  // A folder on the way was swapped for a link or a file after it was checked: the race was lost, and the
  // caller may simply try again.
  if (error == ELOOP || error == ENOTDIR) changed(text);
  // Any other errno becomes a std::system_error carrying it, with a message such as "cannot open
  // \"a/b\" in the project".
  throw std::system_error(error, std::generic_category(),
                          std::string(what) + " \"" + shown(text) + "\" in the project");
}

bool is_version_store(std::string_view segment) {
  // OR-ing 0x20 lowers an ASCII capital, so ".GIT" and ".Git" match as well; only the exact
  // four-byte name matches, not ".gitignore".
  return segment.size() == 4 && segment[0] == '.' && (segment[1] | 0x20) == 'g' &&
         (segment[2] | 0x20) == 'i' && (segment[3] | 0x20) == 't';
}

// Decodes strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t least = 0;
    // The lead byte sets the sequence length: 110xxxxx takes 2 bytes, 1110xxxx 3 and 11110xxx 4. A
    // stray continuation byte or a lead of 0xf8 and above is refused. `least` is the smallest code
    // point that needs that length: C0 AF decodes to 0x2F, below 0x80, so it is refused as
    // overlong.
    if ((lead & 0xe0) == 0xc0) {
      extra = 1, cp = lead & 0x1f, least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
      extra = 2, cp = lead & 0x0f, least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
      extra = 3, cp = lead & 0x07, least = 0x10000;
    } else {
      return std::nullopt;
    }
    // All continuation bytes must be present; with "E2 80" at i=0 and extra=2, 0+2 >= 2 refuses
    // the cut-off sequence.
    if (i + static_cast<std::size_t>(extra) >= text.size()) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3f);
    }
    if (cp < least || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// Characters that other systems (or a reader's eye) take for "/" or "\".
bool looks_like_slash(char32_t c) {
  switch (c) {
    case 0x2044:  // fraction slash
    case 0x2215:  // division slash
    case 0x2216:  // set minus
    case 0x29f5:  // reverse solidus operator
    case 0x29f8:  // big solidus
    case 0x29f9:  // big reverse solidus
    case 0xfe68:  // small reverse solidus
    case 0xff0f:  // fullwidth solidus
    case 0xff3c:  // fullwidth reverse solidus
      return true;
    default:
      return false;
  }
}

// Characters that normalise to "." somewhere, or read as one.
bool looks_like_dot(char32_t c) {
  switch (c) {
    case U'.':
    case 0x2024:  // one dot leader
    case 0x2025:  // two dot leader
    case 0x2026:  // horizontal ellipsis
    case 0x3002:  // ideographic full stop
    case 0xfe52:  // small full stop
    case 0xff0e:  // fullwidth full stop
    case 0xff61:  // halfwidth ideographic full stop
      return true;
    default:
      return false;
  }
}

// Control characters, and the invisible marks that reorder or hide text.
bool is_hidden_or_control(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x00ad || (c >= 0x200b && c <= 0x200f) ||
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2060 && c <= 0x2069) || c == 0xfeff;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%xx" escape that would turn into something a path must not hold if anything decoded the text again.
bool has_hostile_escape(std::string_view text) {
  // Requires two characters after '%', so a '%' in the last two positions is never examined.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != '%') continue;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) continue;
    const int byte = high * 16 + low;
    // byte < 0x20 or >= 0x7f covers controls and every non-ASCII byte, so "%c3" is refused too;
    // "%25" catches double encoding such as "%252e".
    if (byte == '.' || byte == '/' || byte == '\\' || byte == '%' || byte < 0x20 || byte >= 0x7f) return true;
  }
  return false;
}

// The checks shared by paths and names, on one segment.
void check_segment(std::string_view whole, std::string_view segment) {
  // Runs cheap byte checks before decoding; ".." is refused here by its plain text, and dot
  // look-alikes are refused by the loop below.
  if (segment.empty()) refuse(whole, "it has an empty part (\"//\" or a \"/\" at the end)");
  if (segment.size() > kMaxNameBytes) refuse(whole, "a name in it is longer than 255 bytes");
  if (segment == ".") refuse(whole, "it has a \".\" part");
  if (segment == "..") refuse(whole, "it may not go up with \"..\"");
  const auto chars = decode_utf8(segment);
  if (!chars) refuse(whole, "it is not valid UTF-8 text");
  bool only_dots = true;
  for (const char32_t c : *chars) {
    if (is_hidden_or_control(c)) refuse(whole, "it holds control or invisible characters");
    if (looks_like_slash(c)) refuse(whole, "it holds a character that looks like a slash");
    // A segment is refused only when every character is a dot look-alike: "…" or "．．" fail, but
    // "a." passes because 'a' clears only_dots.
    only_dots = only_dots && looks_like_dot(c);
  }
  if (only_dots) refuse(whole, "a part of it is made of dots only");
}

void check_text(std::string_view text) {
  if (text.empty()) throw Error(ErrorKind::invalid, "A path is needed.");
  // NUL is refused before anything else, since C calls such as lstat would stop reading the path
  // there.
  if (text.find('\0') != std::string_view::npos) refuse(text, "it holds a NUL character");
  if (text.size() > kMaxProjectPathBytes) refuse(text, "it is longer than 1024 bytes");
  if (text.find('\\') != std::string_view::npos) refuse(text, "it holds a backslash");
  if (has_hostile_escape(text)) refuse(text, "it holds an encoded character such as %2e or %2f");
}

// Splits on '/' and drops empty parts: "/a//b/" gives {"a","b"}, and "" gives no parts at all.
std::vector<std::string> split_link(std::string_view target) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= target.size()) {
    const auto slash = target.find('/', start);
    const auto end = slash == std::string_view::npos ? target.size() : slash;
    if (end > start) parts.emplace_back(target.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Appends only the first `count` segments to `root`.
fs::path joined(const fs::path& root, const std::vector<std::string>& segments, std::size_t count) {
  fs::path path = root;
  for (std::size_t i = 0; i < count; ++i) path /= segments[i];
  return path;
}

std::string joined_text(const std::vector<std::string>& segments) {
  std::string text;
  for (const auto& segment : segments) {
    if (!text.empty()) text += '/';
    text += segment;
  }
  return text;
}

std::string read_link(const fs::path& link, std::string_view text) {
  // readlink does not NUL-terminate and silently truncates. A result that fills the buffer may
  // therefore be cut, so the buffer doubles (256, 512, …) until the result is shorter than the
  // buffer.
  std::string target(256, '\0');
  for (;;) {
    const ssize_t got = ::readlink(link.c_str(), target.data(), target.size());
    if (got < 0) {
      // No longer a link (or gone) since lstat() said it was one.
      if (errno == EINVAL || errno == ENOENT) changed(text);
      failed("cannot read the link", text, errno);
    }
    if (static_cast<std::size_t>(got) < target.size()) {
      target.resize(static_cast<std::size_t>(got));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// Removes the folder `name` in the open folder `parent` with everything in it. Every step goes through an
// open folder, never through a path, so that a folder swapped for a link meanwhile is not followed out of
// the project; links inside are removed themselves.
void remove_tree_at(int parent, const std::string& name, std::string_view text) {
  // O_NOFOLLOW makes a link in place of the folder fail with ELOOP, which `failed` reports as a
  // conflict.
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Already gone (removed concurrently): nothing to do.
    if (errno == ENOENT) return;
    failed("cannot remove", text, errno);
  }
  // On success fdopendir takes over fd and closedir closes it, which is why fd is closed by hand
  // only when fdopendir fails.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(fd), ::closedir);
  if (!listing) {
    const int error = errno;
    ::close(fd);
    failed("cannot remove", text, error);
  }
  // Entries are gathered first and deleted afterwards, so the folder is not changed while readdir
  // is still iterating over it.
  std::vector<std::pair<std::string, bool>> entries;  // name, whether a folder
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    struct stat info {};
    // An entry fstatat cannot look at, for example one removed meanwhile, is skipped.
    if (::fstatat(fd, child.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // With AT_SYMLINK_NOFOLLOW a link to a folder counts as a non-folder, so the loop below
    // unlinks it rather than descending into it.
    entries.emplace_back(child, S_ISDIR(info.st_mode));
  }
  for (const auto& [child, folder] : entries) {
    if (folder) {
      remove_tree_at(fd, child, text);
    } else if (::unlinkat(fd, child.c_str(), 0) != 0 && errno != ENOENT) {
      failed("cannot remove", text, errno);
    }
  }
  // Closes the listing, and with it fd, before the folder itself is removed.
  listing.reset();
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    failed("cannot remove", text, errno);
}

}  // namespace

// Checks run in this order: whole-text checks, absolute path, empty parts, depth, each segment,
// then the first segment. The whole-text checks include NUL, length, backslash and escapes.
std::vector<std::string> check_project_path(std::string_view text) {
  check_text(text);
  if (text.front() == '/') refuse(text, "it is an absolute path; give it relative to the project");
  std::vector<std::string> segments = split_link(text);
  // split_link drops empty parts; find them here so that "a//b" and "a/" are refused.
  if (text.back() == '/' || text.find("//") != std::string_view::npos) {
    refuse(text, "it has an empty part (\"//\" or a \"/\" at the end)");
  }
  if (segments.size() > kMaxPathDepth) refuse(text, "it has more than 64 parts");
  for (const auto& segment : segments) {
    check_segment(text, segment);
    if (is_version_store(segment)) {
      refuse(text, "the project's version store (.git) is not open to reading or writing here");
    }
  }
  // segments is non-empty here: the text is non-empty, does not start with '/' and holds no "//".
  const std::string& first = segments.front();
  if (first.front() == '~') refuse(text, "it starts with \"~\", which reads as a home folder");
  // Refused only as a whole first segment such as "C:"; a first segment like "C:x" is left to the
  // other checks.
  if (first.size() == 2 && first[1] == ':' &&
      ((first[0] >= 'a' && first[0] <= 'z') || (first[0] >= 'A' && first[0] <= 'Z'))) {
    refuse(text, "it starts with a drive letter");
  }
  return segments;
}

// Rewrites "The path" at the front of the message as "The <what>". For example, with what =
// "capture name" the message becomes "The capture name \"x\" is not allowed: …". The Error kind is
// kept.
void check_name(std::string_view name, std::string_view what) {
  if (name.empty()) throw Error(ErrorKind::invalid, "A " + std::string(what) + " is needed.");
  try {
    check_text(name);
    if (name.find('/') != std::string_view::npos) refuse(name, "it holds a \"/\"");
    check_segment(name, name);
  } catch (const Error& error) {
    std::string message = error.what();
    const std::string from = "The path";
    message.replace(0, from.size(), "The " + std::string(what));
    throw Error(error.kind(), message);
  }
}

// Where a path leads: the folders and file that exist (links resolved, none of them a link), and the names
// still missing after them.
struct PathGuard::Walk {
  // Existing names from the root to the last entry reached, with links already replaced by what
  // they lead to.
  std::vector<std::string> real;
  // The first absent name and every name after it, in order; writers create these.
  std::vector<std::string> missing;
  mode_t mode = 0;  // of the last existing part, when nothing is missing
};

namespace {

fs::path real_folder(const fs::path& folder) {
  std::error_code error;
  // canonical resolves every link and fails if the folder is absent; a non-folder is refused the
  // same way.
  fs::path real = fs::canonical(folder, error);
  if (error || !fs::is_directory(real, error))
    throw Error(ErrorKind::not_found, "The project's folder is missing.");
  return real;
}

}  // namespace

// root_ is canonical, so is_within's text comparison and every path built by `joined` share one
// exact prefix.
PathGuard::PathGuard(const fs::path& project) : root_(real_folder(project)) {}

// Segments wait in a deque so that a link's target can be spliced in ahead of the rest. for_write
// only changes how a ".." after a missing folder is reported: forbidden when writing, not_found
// when reading.
PathGuard::Walk PathGuard::walk(std::string_view relative, bool for_write) const {
  const auto segments = check_project_path(relative);
  std::deque<std::string> pending(segments.begin(), segments.end());
  Walk walk;
  // The root counts as a folder, so the first segment may be looked up under it.
  walk.mode = S_IFDIR;
  int hops = 0;
  while (!pending.empty()) {
    std::string segment = std::move(pending.front());
    pending.pop_front();
    // After check_project_path these parts can come only from link targets.
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // A ".." from a link may climb only to the root. For "a/l" with l → "../../x", the first
      // ".." pops "a" and the second finds real empty, so the path is refused as leading outside.
      if (walk.real.empty()) outside(relative);
      walk.real.pop_back();
      walk.mode = S_IFDIR;
      continue;
    }
    // The entry reached last is not a folder: for "f.txt/x" where f.txt is a regular file, this
    // refuses with a conflict.
    if (!S_ISDIR(walk.mode)) {
      throw Error(ErrorKind::conflict,
                  "The path \"" + shown(relative) + "\" goes through a file as if it were a folder.");
    }
    // Rebuilt from the root each time out of real segments only, so lstat never passes through a
    // link.
    const fs::path here = joined(root_, walk.real, walk.real.size()) / segment;
    struct stat info {};
    // The text was checked, but a link may still lead into the version store ("g" → ".git").
    if (is_version_store(segment)) {
      refuse(relative,
             "it leads into the project's version store (.git), which is not open to reading or "
             "writing here");
    }
    // lstat does not follow a final link, so the link itself is seen and resolved below.
    if (::lstat(here.c_str(), &info) != 0) {
      if (errno != ENOENT) failed("cannot look at", relative, errno);
      walk.missing.push_back(std::move(segment));
      for (auto& rest : pending) {
        if (rest.empty() || rest == ".") continue;
        // A link that climbs out of a folder that does not exist leads nowhere.
        if (rest == "..") {
          if (for_write) outside(relative);
          missing(relative);
        }
        if (is_version_store(rest)) {
          refuse(relative,
                 "it leads into the project's version store (.git), which is not open to reading "
                 "or writing here");
        }
        walk.missing.push_back(std::move(rest));
      }
      walk.mode = 0;
      return walk;
    }
    if (S_ISLNK(info.st_mode)) {
      if (++hops > kMaxLinkHops) outside(relative);
      const std::string target = read_link(here, relative);
      // An empty link target leads nowhere and is reported as not found.
      if (target.empty()) missing(relative);
      std::vector<std::string> parts;
      if (target.front() == '/') {
        // An absolute link counts only when it lands in this project (maybe through other links).
        std::error_code error;
        // weakly_canonical resolves links in the part of the target that exists, so an absolute
        // link that reaches the project through other links is still accepted.
        const fs::path landed = fs::weakly_canonical(fs::path(target), error);
        if (error) outside(relative);
        if (!is_within(root_, landed)) outside(relative);
        // The landed path is taken afresh from the root: real restarts empty, and the text after
        // root_'s prefix becomes the parts. When it lands on the root itself, that text is empty
        // and no parts are added.
        walk.real.clear();
        walk.mode = S_IFDIR;
        parts = split_link(landed.native().substr(root_.native().size()));
      } else {
        parts = split_link(target);
      }
      // With l → "sub", the path "l/y" continues as "sub", "y".
      pending.insert(pending.begin(), parts.begin(), parts.end());
      continue;
    }
    walk.real.push_back(std::move(segment));
    // The mode is kept so the next step can refuse going through a non-folder.
    walk.mode = info.st_mode;
  }
  return walk;
}

// Opens root_ and then each segment with O_NOFOLLOW, each new descriptor replacing the one before.
// With `create`, a missing folder is made with mode 0777, narrowed by the umask. EEXIST from a
// concurrent maker is accepted, and the folder is then reopened. Error messages name the whole
// joined path, not just the segment that failed.
UniqueFd PathGuard::open_folder(const std::vector<std::string>& segments, bool create) const {
  UniqueFd fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) failed("cannot open the project folder", "", errno);
  for (const auto& segment : segments) {
    int next = ::openat(fd.get(), segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(fd.get(), segment.c_str(), 0777) != 0 && errno != EEXIST) {
        failed("cannot make the folder", joined_text(segments), errno);
      }
      next = ::openat(fd.get(), segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      // A link or a file where the walk found a folder: something changed it in between.
      if (errno == ELOOP || errno == ENOTDIR) {
        throw Error(ErrorKind::conflict, "The folder \"" + shown(joined_text(segments)) +
                                             "\" changed while it was being used; try again.");
      }
      if (errno == ENOENT) missing(joined_text(segments));
      failed("cannot open the folder", joined_text(segments), errno);
    }
    fd.reset(next);
  }
  return fd;
}

fs::path PathGuard::existing(std::string_view relative) const {
  const Walk walk = this->walk(relative, false);
  if (!walk.missing.empty()) missing(relative);
  // The result has links resolved, so it can differ from root_ joined with `relative`.
  return joined(root_, walk.real, walk.real.size());
}

bool PathGuard::exists(std::string_view relative) const {
  // Only a missing entry yields false; a path refused by walk still throws.
  return this->walk(relative, false).missing.empty();
}

OpenedFile PathGuard::open_file(std::string_view relative) const {
  const Walk walk = this->walk(relative, false);
  if (!walk.missing.empty()) missing(relative);
  // An empty real list means the path resolved to the root folder itself.
  if (walk.real.empty() || S_ISDIR(walk.mode)) {
    throw Error(ErrorKind::conflict, "\"" + shown(relative) + "\" is a folder, not a file.");
  }
  const std::vector<std::string> parent(walk.real.begin(), walk.real.end() - 1);
  const UniqueFd folder = open_folder(parent, false);
  OpenedFile file;
  file.fd.reset(::openat(folder.get(), walk.real.back().c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file.fd) {
    if (errno == ELOOP) {
      throw Error(ErrorKind::conflict,
                  "The file \"" + shown(relative) + "\" changed while it was being read; try again.");
    }
    if (errno == ENOENT) missing(relative);
    failed("cannot open", relative, errno);
  }
  struct stat info {};
  if (::fstat(file.fd.get(), &info) != 0) failed("cannot look at", relative, errno);
  if (!S_ISREG(info.st_mode)) {
    throw Error(ErrorKind::invalid, "\"" + shown(relative) + "\" is not a regular file.");
  }
  // The size is taken at open time; the file may still change afterwards.
  file.size = info.st_size;
  file.real = joined(root_, walk.real, walk.real.size());
  return file;
}

std::optional<std::string> PathGuard::read_file_if_present(std::string_view relative) const {
  try {
    OpenedFile file = open_file(relative);
    return read_all(file.fd.get(), "cannot read " + std::string(relative));
  } catch (const Error& error) {
    // Only not_found turns into an empty result; every other failure is rethrown.
    if (error.kind() == ErrorKind::not_found) return std::nullopt;
    throw;
  }
}

fs::path PathGuard::replace(std::string_view relative, const std::function<void(int)>& fill) const {
  const Walk walk = this->walk(relative, true);
  std::vector<std::string> parent;
  std::string name;
  // For an existing file the parent is the real path minus its last name, so a link inside the
  // project is written through to its target. For a missing one the parent includes every missing
  // folder but the last name. "new/dir/f.txt" with nothing there gives parent {new, dir} and name
  // f.txt.
  if (walk.missing.empty()) {
    if (walk.real.empty() || S_ISDIR(walk.mode)) {
      throw Error(ErrorKind::conflict, "\"" + shown(relative) + "\" is a folder; a file cannot replace it.");
    }
    if (!S_ISREG(walk.mode))
      throw Error(ErrorKind::invalid, "\"" + shown(relative) + "\" is not a regular file.");
    parent.assign(walk.real.begin(), walk.real.end() - 1);
    name = walk.real.back();
  } else {
    parent = walk.real;
    parent.insert(parent.end(), walk.missing.begin(), walk.missing.end() - 1);
    name = walk.missing.back();
  }
  const UniqueFd folder = open_folder(parent, true);

  // A file that is there keeps its permissions; a new one gets the usual ones (the umask applies).
  std::optional<mode_t> keep_mode;
  struct stat info {};
  // The name is looked at again through the open folder, since it may have changed after the walk.
  // A link or other non-regular entry keeps no mode, and the rename then replaces the entry
  // itself.
  if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(info.st_mode)) {
      throw Error(ErrorKind::conflict, "\"" + shown(relative) + "\" is a folder; a file cannot replace it.");
    }
    if (S_ISREG(info.st_mode)) keep_mode = info.st_mode & 07777;
  }

  const std::string temp = std::string(kWriteTemporaryPrefix) + random_hex(8);
  UniqueFd out(
      ::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) failed("cannot write", relative, errno);
  bool handed_over = false;
  // Removes the temporary file on every exit before the rename succeeds, including when `fill`
  // throws.
  struct Cleanup {
    int folder;
    const std::string& temp;
    bool& handed_over;
    ~Cleanup() {
      if (!handed_over) ::unlinkat(folder, temp.c_str(), 0);
    }
  } cleanup{folder.get(), temp, handed_over};

  fill(out.get());
  // The kept mode is applied before the rename, so the new file never appears under the name with
  // the default mode; the call's result is not checked.
  if (keep_mode) ::fchmod(out.get(), *keep_mode);
  // Data reaches the disk before the rename, so the name holds either the old content or the
  // complete new content.
  if (::fsync(out.get()) != 0) failed("cannot write", relative, errno);
  out.reset();
  // The temporary file and the name share one folder, so renameat swaps the name in one step.
  if (::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0) {
    if (errno == EISDIR) {
      throw Error(ErrorKind::conflict, "\"" + shown(relative) + "\" is a folder; a file cannot replace it.");
    }
    failed("cannot write", relative, errno);
  }
  handed_over = true;  // NOLINT(clang-analyzer-deadcode.DeadStores): the cleanup's destructor reads it
  ::fsync(folder.get());

  std::vector<std::string> real = parent;
  real.push_back(name);
  return joined(root_, real, real.size());
}

fs::path PathGuard::write_file(std::string_view relative, std::string_view content) const {
  return replace(relative, [&](int fd) { write_all(fd, content, "cannot write"); });
}

fs::path PathGuard::write_file_from(std::string_view relative, int source) const {
  return replace(relative, [&](int fd) {
    // Copies in 64 KiB chunks until read returns 0; EINTR retries, and any other read error
    // throws, which lets Cleanup remove the temporary file.
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(source, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "cannot read the file to copy");
      }
      if (got == 0) return;
      write_all(fd, std::string_view(buffer, static_cast<std::size_t>(got)), "cannot write");
    }
  });
}

fs::path PathGuard::make_folder(std::string_view relative) const {
  const Walk walk = this->walk(relative, true);
  // An existing folder is accepted and open_folder only reopens it; an existing file is a
  // conflict.
  if (walk.missing.empty() && !S_ISDIR(walk.mode)) {
    throw Error(ErrorKind::conflict, "\"" + shown(relative) + "\" is a file, not a folder.");
  }
  std::vector<std::string> real = walk.real;
  real.insert(real.end(), walk.missing.begin(), walk.missing.end());
  open_folder(real, true);
  return joined(root_, real, real.size());
}

bool PathGuard::remove(std::string_view relative) const {
  // Only the parent is walked, so the last name is never resolved: a link there is removed itself.
  // A missing parent, or one that is not a folder, gives false.
  auto segments = check_project_path(relative);
  const std::string name = segments.back();
  segments.pop_back();
  std::vector<std::string> parent;
  if (!segments.empty()) {
    const Walk walk = this->walk(joined_text(segments), false);
    if (!walk.missing.empty()) return false;
    if (!S_ISDIR(walk.mode)) return false;
    parent = walk.real;
  }
  const UniqueFd folder = open_folder(parent, false);
  struct stat info {};
  if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    failed("cannot look at", relative, errno);
  }
  // Files and links alike are unlinked directly.
  if (!S_ISDIR(info.st_mode)) {
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT)
      failed("cannot remove", relative, errno);
    return true;
  }
  remove_tree_at(folder.get(), name, relative);
  return true;
}

bool is_within(const fs::path& root, const fs::path& path) {
  const std::string& r = root.native();
  const std::string& p = path.native();
  // Compares text with a separator check: root "/proj" does not contain "/project", because
  // p[r.size()] is 'e', not '/'. A root of "/" already ends in the separator, so it is treated
  // apart.
  return p == r ||
         (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && (r == "/" || p[r.size()] == '/'));
}

}  // namespace tessary::agent
