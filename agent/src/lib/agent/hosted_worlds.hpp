#pragma once

// Generated worlds: while the user is signed in, the built-in agent can ask Tessary's hosted service to make
// a Gaussian-splat world from a prompt and put it into the project as public/worlds/{name}.
//
// The world is downloaded into a hidden folder beside the others and renamed into place only when every
// file is there and checked, so the app, the preview and the worlds list never see half a world, and a
// failure leaves nothing behind. The access token goes only to the hosted service the app is set up with:
// the files are fetched from that address whatever the reply names.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/path_guard.hpp"
#include "http/api.hpp"
#include "llm/model_client.hpp"

namespace tessary::agent::runs {

struct WorldFile {
  std::string name;
  std::uintmax_t bytes = 0;
};

struct GeneratedWorld {
  std::string name;    // public/worlds/{name}
  std::string folder;  // project-relative
  std::vector<WorldFile> files;
  std::string description;  // world.json as written
};

// Limits of one generation as the agent sees it.
struct WorldLimits {
  long generate_timeout_seconds = 400;  // the hosted service stops its generator before this
  long download_timeout_seconds = 300;  // for each file
  std::size_t max_files = 16;
};

class HostedWorlds {
 public:
  HostedWorlds(std::string hosted_url, std::string access_token, llm::CancelToken* cancel = nullptr,
               WorldLimits limits = {});

  // Makes a world from `prompt` and adds it to `project` under `name` (a name of the user's words, made
  // into a folder name), or the hosted service's name for it when there is none; a taken name gets a number.
  // Throws Error with the reason in the user's words: `upstream` when the hosted service refused or
  // failed (its own message included), `too_large` past the worlds limit, `invalid` for an empty prompt.
  GeneratedWorld generate(const PathGuard& project, const std::string& prompt,
                          const std::optional<std::string>& name) const;

 private:
  std::string hosted_url_;
  std::string access_token_;
  llm::CancelToken* cancel_;
  WorldLimits limits_;
};

}  // namespace tessary::agent::runs
