#include "areas.hpp"

namespace hosted {

void add_analytics(httplib::Server&, Services&) {}

}  // namespace hosted
