// The hosted API under /api (profiles, connections, community and the rest the client asks for).
#pragma once

#include <httplib.h>

#include "services.hpp"

namespace hosted {

void add_hosted_api(httplib::Server& server, Services& services);

}  // namespace hosted
