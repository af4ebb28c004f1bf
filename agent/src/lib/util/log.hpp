#pragma once

namespace tessary::agent {

// Makes the default logger write info and below to standard output and warnings and errors to standard
// error, one flushed line each: the host reads both streams line by line (output as info, errors as
// warnings). Nothing logged may ever contain the token.
void init_logging();

}  // namespace tessary::agent
