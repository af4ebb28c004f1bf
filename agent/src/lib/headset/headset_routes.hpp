#pragma once

#include "headset/adb.hpp"
#include "headset/lan_sharing.hpp"
#include "http/router.hpp"
#include "preview/preview_servers.hpp"
#include "projects/project_store.hpp"

namespace tessary::agent {

struct HeadsetRouteParts {
  ProjectStore& projects;
  PreviewServers& servers;
  LanSharing& lan;
  Adb& adb;
};

// A project's live preview on a real headset, over the network or over USB:
//   GET    /projects/{id}/headset      → {lan?: {urls}, usb?: {serial, url}}: what is on now
//   POST   /projects/{id}/headset/lan  → {lan: {urls}}: shared over HTTPS, the preview started when needed
//   DELETE /projects/{id}/headset/lan  → {stopped}: whether it was shared
//   POST   /projects/{id}/headset/usb  {serial} → {url}: the address opened in the headset's browser
//   DELETE /projects/{id}/headset/usb  → {removed}: whether a forwarding was removed
//   GET    /headset/devices            → {adb, devices: [{serial, model?, state}], error?}
// The parts must outlive the router.
void add_headset_routes(Router& router, HeadsetRouteParts parts);

}  // namespace tessary::agent
