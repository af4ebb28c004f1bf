#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "models/chatgpt_signin.hpp"
#include "models/hosted_agent.hpp"

namespace tessary::agent {

// Who the service is and where its things are, as it starts.
struct Service {
  std::string version;
  std::string install_id;
  std::filesystem::path state_dir;
  std::filesystem::path templates_dir;
  std::filesystem::path home_dir;                      // the user's home folder
  std::optional<std::filesystem::path> projects_root;  // TESSARY_PROJECTS_ROOT, when it was set
  runs::ChatGptIssuer chatgpt{};                       // where ChatGPT's sign-in lives
  std::string hosted_url = runs::kDefaultHostedUrl;    // TESSARY_HOSTED_URL: Tessary's hosted service
};

}  // namespace tessary::agent
