#pragma once

#include <string_view>
#include <vector>

#include "http/router.hpp"

namespace tessary::agent {

// One operation of the agent interface, and what a caller reads while this version cannot do it yet.
struct CatalogueEntry {
  Method method;
  std::string_view pattern;
  std::string_view unavailable;  // a whole sentence for the user
  Access access = Access::Header;
};

// Every operation the client may call, in groups.
const std::vector<CatalogueEntry>& operation_catalogue();

// Adds, for every operation of the catalogue that no group has registered, a route that answers 501 with its
// sentence. Call it after every real group, so that these never stand in a real route's way.
void add_unavailable_routes(Router& router);

}  // namespace tessary::agent
