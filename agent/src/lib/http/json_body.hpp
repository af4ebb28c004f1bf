#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/api.hpp"

namespace tessary::agent {

// The JSON object a request carries. Every reader turns a body that is not what the operation wants into an
// Error invalid whose message the user can read, naming the member at fault.
class JsonBody {
 public:
  // An empty body counts as {}; text that is not JSON, or JSON that is not an object, is refused.
  explicit JsonBody(const HttpRequest& request);
  static JsonBody parse(std::string_view text);

  const Json& json() const { return json_; }

  // Present with a value other than null.
  bool has(std::string_view key) const;

  // Readers of one member: nothing when it is absent or null; a member of another type is refused.
  std::optional<std::string> text(std::string_view key) const;
  std::optional<bool> flag(std::string_view key) const;
  std::optional<double> number(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  const Json* object(std::string_view key) const;
  const Json* array(std::string_view key) const;

  // Like text(), but an absent member is refused too.
  std::string required_text(std::string_view key) const;

 private:
  explicit JsonBody(Json json) : json_(std::move(json)) {}
  const Json* member(std::string_view key) const;

  Json json_;
};

}  // namespace tessary::agent
