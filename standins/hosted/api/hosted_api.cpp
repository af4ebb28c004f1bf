#include "api/hosted_api.hpp"

namespace hosted {

void add_hosted_api(httplib::Server&, Services&) {}

}  // namespace hosted
