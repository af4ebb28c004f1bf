#pragma once

#include <stdexcept>
#include <string>

namespace tessary::agent {

// What kind of failure a module met, in terms of what was asked of it. Modules below the routes say only
// this; the HTTP layer alone turns a kind into a status (http_status in api.hpp).
enum class ErrorKind {
  invalid,      // the caller asked for something that cannot be done as asked
  forbidden,    // it may not be done here
  not_found,    // what was named is not there
  conflict,     // the state of things does not allow it now
  too_large,    // what was sent or named is larger than allowed
  not_text,     // a file was wanted as text but is not
  too_many,     // too many of them already
  failed,       // the service itself failed
  unsupported,  // this version cannot do it yet
  upstream,     // a provider the service asked failed
  unavailable,  // the service is stopping
};

// A failure reported to the user: its kind and a message in the user's words. Anything else a handler
// throws becomes a failure of the service.
class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

}  // namespace tessary::agent
