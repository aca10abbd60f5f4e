/*
 * Maps what a key is set to show to the live source that feeds it, trimming the texts on the way.
 * A key whose required setting is missing or blank gets no source, just like one that shows
 * something not fed from here.
 */
#include "config/records.hpp"
#include "core/unicode.hpp"
#include "live/services.hpp"

namespace vestrel::live {

namespace {

// The setting trimmed, or none when it is absent or blank.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string t(unicode::trim(*text));
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace

std::optional<LiveSource> live_source_for(const config::KeyConfig& key) {
    if (!key.show) return std::nullopt;
    switch (*key.show) {
        case config::Show::Ha:
            if (auto entity = trimmed(key.entity)) return LiveSource{source::HaEntity{std::move(*entity)}};
            return std::nullopt;
        case config::Show::Gitlab:
            if (auto project = trimmed(key.project)) {
                // The branch is optional: a blank one becomes none and the source still stands,
                // while a blank project gives no source.
                return LiveSource{source::Gitlab{std::move(*project), trimmed(key.branch)}};
            }
            return std::nullopt;
        case config::Show::Status:
            if (auto url = trimmed(key.url)) return LiveSource{source::Status{std::move(*url)}};
            return std::nullopt;
        case config::Show::Vpn: return LiveSource{source::Vpn{}};
        case config::Show::Media: return LiveSource{source::Media{}};
        case config::Show::Obs:
            // The command comes from the key's action, so a key with no action or one of another
            // kind has no source.
            if (key.action) {
                if (const auto* obs = key.action->get<config::action::Obs>()) {
                    return LiveSource{source::Obs{obs->command, trimmed(obs->name)}};
                }
            }
            return std::nullopt;
        // Named instead of a default, so compilers can warn when a new Show value is left out.
        case config::Show::Output:
        case config::Show::Input:
        case config::Show::Volume:
        case config::Show::Mic: break;
    }
    return std::nullopt;
}

}  // namespace vestrel::live
