/*
 * Serves a project's files over HTTP: it lists their paths, reads one as UTF-8 text and saves text
 * into one. Each handler first turns the route's id into a PathGuard rooted at that project's
 * folder, and it reaches files only through that guard. Reading checks the size before and after
 * the read and refuses anything is_text rejects. Saving refuses the project data folder and text
 * over the write limit before it writes. reply_file sends a file's raw bytes by streaming them
 * from its open descriptor.
 */
#include "files/file_routes.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "files/project_layout.hpp"
#include "files/project_scope.hpp"
#include "files/project_tree.hpp"
#include "http/api.hpp"
#include "http/json_body.hpp"
#include "util/fd_io.hpp"

namespace tessary::agent::project_routes {
namespace {

constexpr std::size_t kMaxTextBytes = 16u * 1024 * 1024;
// The write body limit below works out to 2 × 64 MiB + 1 MiB = 129 MiB. That leaves room for a
// text of the largest size made only of escaped characters, plus the rest of the JSON.
constexpr std::size_t kMaxWriteBytes = 64u * 1024 * 1024;
// The text travels as a JSON string, where line breaks, tabs, quotes and backslashes take two bytes each.
constexpr std::size_t kMaxWriteBody = 2 * kMaxWriteBytes + 1024 * 1024;

// Text is UTF-8 without NUL bytes; anything else is taken for a binary file.
bool is_text(std::string_view bytes) {
  // Each step walks one UTF-8 sequence. The lead byte gives the number of continuation bytes and
  // the smallest code point that length may encode. Example: C3 A9 gives extra 1 and cp 0x03, then
  // (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80, so it passes.
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // NUL is valid UTF-8, but here it is taken as a sign of binary data.
    if (lead == 0) return false;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra = 0;
    unsigned cp = 0;
    unsigned least = 0;
    if ((lead & 0xe0) == 0xc0) {
      extra = 1, cp = lead & 0x1fu, least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
      extra = 2, cp = lead & 0x0fu, least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
      extra = 3, cp = lead & 0x07u, least = 0x10000;
    } else {
      // A stray continuation byte (10xxxxxx) or a lead byte of 0xf8 or above is not text.
      return false;
    }
    // The sequence must end inside the buffer, so a file cut in the middle of a character counts
    // as binary.
    if (i + extra >= bytes.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3fu);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), code points past U+10FFFF and
    // UTF-16 surrogate halves.
    if (cp < least || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

std::string megabytes(std::size_t bytes) {
  // Rounds up to whole MiB: 16 MiB + 1 byte reads as "17 MB", so a size just over a limit never
  // shows as equal to it.
  return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MB";
}

}  // namespace

PathGuard project_of(const ProjectFolders& projects, const RouteRequest& request) {
  return PathGuard(projects.folder(request.param("id")));
}

std::string required_query(const RouteRequest& request, const std::string& name) {
  auto value = request.query(name);
  // Only a missing parameter is an error; an empty value passes through.
  if (!value) throw Error(ErrorKind::invalid, "The request is missing \"" + name + "\".");
  return std::move(*value);
}

void reply_file(HttpResponse& response, OpenedFile file, const std::string& content_type) {
  response.status = 200;
  // The bytes are the project's, never a page of ours: no sniffing, no scripts if opened directly.
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Content-Security-Policy", "sandbox");
  response.set_header("Cache-Control", "no-store");
  // The provider may be copied and may run after this function returns. Holding the file in a
  // shared_ptr keeps its descriptor open until the last copy is gone.
  const auto shared = std::make_shared<OpenedFile>(std::move(file));
  // A negative size is sent as an empty body.
  const auto size = static_cast<std::size_t>(std::max<off_t>(shared->size, 0));
  response.set_content_provider(size, content_type,
                                [shared](std::size_t offset, std::size_t length, std::string& out) {
                                  // Each call reads at most 64 KiB at the requested offset. pread
                                  // uses no shared file position, and a read interrupted by EINTR
                                  // is retried.
                                  char buffer[65536];
                                  const std::size_t want = std::min(length, sizeof buffer);
                                  ssize_t got = -1;
                                  do {
                                    got = ::pread(shared->fd.get(), buffer, want, static_cast<off_t>(offset));
                                  } while (got < 0 && errno == EINTR);
                                  // A file that shrank while it was sent ends the answer early.
                                  if (got > 0) out.append(buffer, static_cast<std::size_t>(got));
                                });
}

void add_file_routes(Router& router, const ProjectFolders& projects) {
  router.get("/projects/{id}/files", [&projects](const RouteRequest& request, HttpResponse& response) {
    const PathGuard project = project_of(projects, request);
    Json paths = Json::array();
    for (const auto& file : list_project_files(project.root())) paths.push_back(file.path);
    reply_json(response, paths);
  });

  router.get("/projects/{id}/file", [&projects](const RouteRequest& request, HttpResponse& response) {
    const PathGuard project = project_of(projects, request);
    const std::string path = required_query(request, "path");
    const OpenedFile file = project.open_file(path);
    // The size known at open is checked first, so a large file is refused without being read.
    if (static_cast<std::size_t>(file.size) > kMaxTextBytes) {
      throw Error(ErrorKind::too_large, "\"" + path + "\" is too large to open as text (" +
                                            megabytes(file.size) + "; the limit is " +
                                            megabytes(kMaxTextBytes) + ").");
    }
    std::string content =
        read_all(file.fd.get(), "cannot read " + file.real.filename().string(), kMaxTextBytes);
    // The file may have grown since it was opened, so the bytes actually read are checked against
    // the limit as well.
    if (content.size() > kMaxTextBytes) {
      throw Error(ErrorKind::too_large, "\"" + path + "\" is too large to open as text (the limit is " +
                                            megabytes(kMaxTextBytes) + ").");
    }
    if (!is_text(content)) {
      throw Error(ErrorKind::not_text,
                  "\"" + path + "\" is not a text file, so it cannot be opened as text.");
    }
    reply_json(response, Json{{"path", path}, {"content", std::move(content)}});
  });

  router.put(
      "/projects/{id}/file",
      [&projects](const RouteRequest& request, HttpResponse& response) {
        const PathGuard project = project_of(projects, request);
        const JsonBody body(request.http);
        const std::string path = body.required_text("path");
        // A path whose first part is the project's data folder is refused, so those files cannot
        // be overwritten by a plain save.
        if (check_project_path(path).front() == kProjectDataDir) {
          throw Error(ErrorKind::forbidden,
                      "The folder " + std::string(kProjectDataDir) +
                          " holds what Tessary keeps about the project; its files change through their own "
                          "operations, not here.");
        }
        const auto content = body.text("content");
        // Only an absent "content" is an error; an empty string passes.
        if (!content) throw Error(ErrorKind::invalid, "The request is missing \"content\".");
        // The limit applies to the decoded text. The larger body limit given to put below allows
        // for escapes that can double its size in the request.
        if (content->size() > kMaxWriteBytes) {
          throw Error(ErrorKind::too_large,
                      "The text is too large to save (the limit is " + megabytes(kMaxWriteBytes) + ").");
        }
        project.write_file(path, *content);
        reply_json(response, Json{{"path", path}, {"bytes", content->size()}});
      },
      kMaxWriteBody);
}

}  // namespace tessary::agent::project_routes
