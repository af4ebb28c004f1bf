#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "models/chatgpt_signin.hpp"
#include "models/hosted_agent.hpp"
#include "native/toolchains.hpp"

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
  // Engines besides the usual places (TESSARY_UNITY_EDITORS, TESSARY_UNREAL_ENGINES, TESSARY_ADB); the home
  // folder and PATH are filled in where they are known.
  native::ToolchainPlaces toolchains{};
  std::optional<std::chrono::seconds> native_time_limit{};  // TESSARY_NATIVE_TIME_LIMIT
};

}  // namespace tessary::agent
