// Reading and writing the JSON messages of the WebSocket services: member
// look-ups that never throw, and compact output that never fails.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vestrel::net {

using Json = nlohmann::json;

// The member `key` of an object; null for anything else or a missing member.
const Json* json_member(const Json& object, std::string_view key);
Json* json_member(Json& object, std::string_view key);

// The member as text when it is a JSON string.
const std::string* json_text(const Json& object, std::string_view key);

// True only when the member is the JSON value true.
bool json_true(const Json& object, std::string_view key);

// The member when it is an object, else an empty object.
Json json_object_member(const Json& object, std::string_view key);

// A JSON number (unsigned, signed or floating point) as a double.
std::optional<double> json_number(const Json* value);

// Compact JSON text; bytes that are not UTF-8 become U+FFFD.
std::string compact_json(const Json& value);

}  // namespace vestrel::net
