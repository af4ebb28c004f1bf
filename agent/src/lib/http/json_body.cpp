/*
 * Turns a request body into a JSON object and reads its members one at a time, refusing a member
 * of the wrong type with an Error invalid that names the member and the type it found. parse()
 * checks the text in stages: blank text becomes an empty object, nesting that is too deep is
 * refused before the JSON parser sees the text, and text that fails to parse or is not an object
 * is refused. Every reader goes through member(), so an absent member and a null one both read as
 * nothing.
 */
#include "http/json_body.hpp"

#include <cmath>
#include <limits>

#include "util/json_depth.hpp"

namespace tessary::agent {
namespace {

// Type words as the refusal messages show them; any type not listed here reads as "empty".
std::string type_words(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "text";
    case Json::value_t::boolean:
      return "true or false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "a list";
    default:
      return "empty";
  }
}

// Never returns, so a reader that calls it last, as integer() does, needs no return statement
// after it.
[[noreturn]] void wrong_type(std::string_view key, std::string_view wanted, const Json& value) {
  throw Error(ErrorKind::invalid, "\"" + std::string(key) + "\" must be " + std::string(wanted) + ", not " +
                                      type_words(value) + ".");
}

}  // namespace

JsonBody::JsonBody(const HttpRequest& request) : JsonBody(parse(request.body)) {}

JsonBody JsonBody::parse(std::string_view text) {
  // Only spaces, tabs and line breaks count as blank; a body of just those reads as {}.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return JsonBody(Json::object());
  // The depth check runs on the raw text before Json::parse is reached, so an over-nested body is
  // refused without being built.
  if (nests_deeper_than(text)) {
    throw Error(ErrorKind::invalid,
                "The request could not be read: its body nests lists and objects more than " +
                    std::to_string(kMaxJsonDepth) + " levels deep.");
  }
  Json json;
  try {
    json = Json::parse(text);
  } catch (const Json::parse_error& error) {
    throw Error(ErrorKind::invalid,
                "The request could not be read: its body is not valid JSON (at character " +
                    std::to_string(error.byte) + ").");
  }
  if (!json.is_object())
    throw Error(ErrorKind::invalid, "The request could not be read: its body must be a JSON object.");
  return JsonBody(std::move(json));
}

const Json* JsonBody::member(std::string_view key) const {
  const auto found = json_.find(key);
  // A null member counts as absent, so every reader treats {"a": null} like {}.
  if (found == json_.end() || found->is_null()) return nullptr;
  return &*found;
}

bool JsonBody::has(std::string_view key) const {
  return member(key) != nullptr;
}

std::optional<std::string> JsonBody::text(std::string_view key) const {
  const Json* value = member(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) wrong_type(key, "text", *value);
  return value->get<std::string>();
}

std::string JsonBody::required_text(std::string_view key) const {
  auto value = text(key);
  if (!value) throw Error(ErrorKind::invalid, "The request is missing \"" + std::string(key) + "\".");
  return std::move(*value);
}

std::optional<bool> JsonBody::flag(std::string_view key) const {
  const Json* value = member(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) wrong_type(key, "true or false", *value);
  return value->get<bool>();
}

std::optional<double> JsonBody::number(std::string_view key) const {
  const Json* value = member(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_number()) wrong_type(key, "a number", *value);
  return value->get<double>();
}

std::optional<std::int64_t> JsonBody::integer(std::string_view key) const {
  const Json* value = member(key);
  if (value == nullptr) return std::nullopt;
  // A whole number may arrive as a signed, unsigned or float value. Unsigned counts only up to the
  // int64 maximum; float counts only when finite, whole and below 9e15 in size. So 3.0 reads as 3,
  // while 3.5, 1e20 and 2^63 are refused.
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto big = value->get<std::uint64_t>();
    if (big <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(big);
    }
  } else if (value->is_number_float()) {
    const double d = value->get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return static_cast<std::int64_t>(d);
  }
  wrong_type(key, "a whole number", *value);
}

// The pointer points into json_ and lives only as long as this JsonBody; it is nullptr when the
// member is absent or null.
const Json* JsonBody::object(std::string_view key) const {
  const Json* value = member(key);
  if (value != nullptr && !value->is_object()) wrong_type(key, "an object", *value);
  return value;
}

const Json* JsonBody::array(std::string_view key) const {
  const Json* value = member(key);
  if (value != nullptr && !value->is_array()) wrong_type(key, "a list", *value);
  return value;
}

}  // namespace tessary::agent
