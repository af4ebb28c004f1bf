#pragma once

#include "headset/adb.hpp"
#include "headset/lan_sharing.hpp"
#include "models/account_signin.hpp"
#include "native/native_preview.hpp"
#include "preview/components.hpp"
#include "preview/preview_servers.hpp"
#include "preview/scene_check.hpp"
#include "projects/places.hpp"
#include "projects/project_store.hpp"
#include "runs/arms.hpp"
#include "runs/run_manager.hpp"
#include "service/error_reports.hpp"
#include "service/service.hpp"

namespace tessary::agent {

// The service's long-lived parts behind the routes, made once before the server starts and kept until it
// has stopped. Going away stops every installation and development server the service started.
class ServiceState {
 public:
  // `installer` replaces `npm install` (tests).
  explicit ServiceState(const Service& service, Installer::Command installer = Installer::npm_install());

  TelemetrySwitch telemetry;
  ErrorReports errors;
  PlacesSetting places;
  ProjectStore projects;
  Components components;
  PreviewServers previews;                    // gone before the projects: their development servers end first
  std::shared_ptr<void> previews_of_removed;  // a deleted project's server ends before its files go
  // Gone before the previews they carry: the service's end stops every share.
  LanSharing lan_sharing;
  Adb adb;
  std::shared_ptr<void> headsets_of_removed;  // a deleted project is no longer shared
  // What the scene check after the agent's changes opens, and in which browser.
  class ScenePreview final : public preview::PreviewSource {
   public:
    ScenePreview(PreviewServers& servers, Components& components)
        : servers_(servers), components_(components) {}
    std::string address(const std::string& project_id, const std::filesystem::path& folder) override {
      return servers_.start(project_id, folder);
    }
    std::optional<std::filesystem::path> browser() override { return components_.browser_path(); }

   private:
    PreviewServers& servers_;
    Components& components_;
  } scene_preview;
  // Gone before the projects, ending what its engines are doing.
  native::NativePreview native;
  // Gone before the projects and the previews, stopping its runs while both are still there.
  runs::RunManager runs;
  runs::ChatGptSignIn chatgpt;
  runs::AccountSignIn account_signin;
  runs::HostedAgent hosted_agent;
  runs::Arms arms;  // last: the first to go, before the runs it points to
};

}  // namespace tessary::agent
