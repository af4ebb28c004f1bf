#pragma once

#include <httplib.h>

namespace tessary::agent {

// The client runs in the web view under its own origin (app://localhost), or in a browser during
// development, so every reply names the caller's origin as allowed. The token, not the origin, is what
// keeps strangers out.
void add_cors_headers(const httplib::Request& req, httplib::Response& res);

// Answers a preflight request (OPTIONS) without asking for the token, as browsers send it without one.
void answer_preflight(const httplib::Request& req, httplib::Response& res);

}  // namespace tessary::agent
