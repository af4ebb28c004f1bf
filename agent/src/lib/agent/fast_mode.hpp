#pragma once

// Fast mode: while the user is signed in and has it on, the built-in agent leans on Tessary's hosted service
// for three things it would otherwise do the slow way. It writes a large file by sending only the changed
// parts, with marker comments where unchanged code is left out, and the service places them; it finds code
// by what it does; and it reads long command output in a short form that keeps the errors.
//
// The hosted service is only ever a shortcut: every call can fail (no connection, signed out, a refusal) and
// the caller then does what it does without Fast mode. Nothing here throws for what the service did; the
// access token goes only to the hosted service the app is set up with.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/api.hpp"
#include "llm/model_client.hpp"

namespace tessary::agent::runs {

// Files with at least this many lines may be written as an elided edit.
inline constexpr std::size_t kElidedEditLines = 60;
// Command output longer than this goes through the hosted shortening.
inline constexpr std::size_t kCompactFromBytes = 4 * 1024;

// Whether `line` marks left-out code in an edit: a comment whose text starts with an ellipsis, in any of the
// usual styles ("// ... existing code ...", "/* ... */", "# ...", "<!-- ... -->", "{/* ... */}").
bool is_elision_marker(std::string_view line);
// Whether `content` has at least one such line.
bool has_elision_markers(std::string_view content);

struct FastFile {
  std::string path;
  std::string content;
};

// What one call to the hosted service came to: the text on success, else why not (in the user's words).
struct FastAnswer {
  bool ok = false;
  std::string text;
  std::string note;
  double ms = 0;
};

class FastMode {
 public:
  FastMode(std::string hosted_url, std::string access_token, llm::CancelToken* cancel = nullptr);

  // The whole new file from an elided `edit` of `original`.
  FastAnswer apply(const std::string& path, const std::string& original, const std::string& edit) const;
  // The chunks of `files` that do what `query` says, best first, as text for the model.
  FastAnswer search(const std::string& query, const std::vector<FastFile>& files) const;
  // `output` with the errors and warnings kept and the rest folded or left out.
  FastAnswer compact(const std::string& output) const;

 private:
  FastAnswer post(const char* route, const Json& body, long timeout_ms) const;

  std::string hosted_url_;
  std::string access_token_;
  llm::CancelToken* cancel_;
};

}  // namespace tessary::agent::runs
