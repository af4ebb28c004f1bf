#pragma once

#include "http/http_message.hpp"

namespace tessary::agent {

// The client runs in the web view under its own origin (app://localhost), or in a browser during
// development, so every reply names the caller's origin as allowed. The token, not the origin, is what
// keeps strangers out.
void add_cors_headers(const HttpRequest& req, HttpResponse& res);

// Answers a preflight request (OPTIONS) without asking for the token, as browsers send it without one.
void answer_preflight(const HttpRequest& req, HttpResponse& res);

}  // namespace tessary::agent
