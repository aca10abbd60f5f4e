/*
 * Funnels the typed look-ups through the const json_member, so that a non-object, a missing key
 * and a member of another type all end in the same empty answer: null, false or an empty object.
 */
#include "net/ws_json.hpp"

#include <cstdint>
#include <utility>

namespace vestrel::net {

const Json* json_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

Json* json_member(Json& object, std::string_view key) {
    // The cast only takes off the const that as_const put on; the object itself came in as
    // non-const.
    return const_cast<Json*>(json_member(std::as_const(object), key));
}

const std::string* json_text(const Json& object, std::string_view key) {
    const Json* member = json_member(object, key);
    return member && member->is_string() ? member->get_ptr<const std::string*>() : nullptr;
}

bool json_true(const Json& object, std::string_view key) {
    const Json* member = json_member(object, key);
    return member && member->is_boolean() && member->get<bool>();
}

Json json_object_member(const Json& object, std::string_view key) {
    const Json* member = json_member(object, key);
    return member && member->is_object() ? *member : Json::object();
}

std::optional<double> json_number(const Json* value) {
    if (!value || !value->is_number()) return std::nullopt;
    // Unsigned is tested first because is_number_integer is also true for it: read as int64_t,
    // 18446744073709551615 would become -1.
    if (value->is_number_unsigned()) return static_cast<double>(value->get<uint64_t>());
    if (value->is_number_integer()) return static_cast<double>(value->get<int64_t>());
    return value->get<double>();
}

std::string compact_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vestrel::net
