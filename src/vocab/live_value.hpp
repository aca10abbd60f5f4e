// The identity of a live value (LiveSource) and the value as a key face shows
// it (LiveValue).
#pragma once

#include "config/records.hpp"

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace vestrel::live {

namespace source {

// std::optional's ordering, written out: not every standard library the Mac
// build meets has operator<=> for std::optional (it orders no value first).
template <class T>
std::strong_ordering order_optional(const std::optional<T>& a, const std::optional<T>& b) {
    if (a && b) return *a <=> *b;
    return a.has_value() <=> b.has_value();
}

struct HaEntity { std::string entity; auto operator<=>(const HaEntity&) const = default; };
struct Gitlab {
    std::string project;
    std::optional<std::string> branch;
    bool operator==(const Gitlab&) const = default;
    std::strong_ordering operator<=>(const Gitlab& o) const {
        if (auto c = project <=> o.project; c != 0) return c;
        return order_optional(branch, o.branch);
    }
};
struct Status { std::string address; auto operator<=>(const Status&) const = default; };
struct Vpn { auto operator<=>(const Vpn&) const = default; };
struct Media { auto operator<=>(const Media&) const = default; };
struct Obs {
    config::ObsCommand command = config::ObsCommand::Scene;
    std::optional<std::string> name;
    bool operator==(const Obs&) const = default;
    std::strong_ordering operator<=>(const Obs& o) const {
        if (auto c = command <=> o.command; c != 0) return c;
        return order_optional(name, o.name);
    }
};
}  // namespace source

// What a key with a live `show` needs fetched.
struct LiveSource {
    std::variant<source::HaEntity, source::Gitlab, source::Status, source::Vpn, source::Media,
                 source::Obs>
        v;
    auto operator<=>(const LiveSource&) const = default;
    bool operator==(const LiveSource&) const = default;
};

// One live value: text (shown when the key sets no label), symbol name (empty
// for none), blink flag and tone 0-5 (the key background).
struct LiveValue {
    std::string text;
    std::string symbol;
    bool blink = false;
    uint8_t tone = 0;
    bool operator==(const LiveValue&) const = default;
};

using LiveValues = std::map<LiveSource, LiveValue>;

}  // namespace vestrel::live
