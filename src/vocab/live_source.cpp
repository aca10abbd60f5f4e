/*
 * Translates key settings into the LiveSource values that name what has to be fetched.
 * collect_live_sources walks the start page and the further pages, asks live_source_for about each
 * key and leaves out keys without a source; unique_sources drops the repeats from such a list. The
 * functions keep no state.
 */
#include "vocab/live_source.hpp"

#include "core/unicode.hpp"

#include <utility>

namespace vestrel::live {
namespace {

// The setting trimmed; none when it is absent or blank.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view t = unicode::trim(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

void add_page_sources(const config::KeyMap& keys, std::vector<LiveSource>& out) {
    for (const auto& [name, key] : keys) {
        if (auto source = live_source_for(key)) out.push_back(std::move(*source));
    }
}

}  // namespace

std::optional<LiveSource> live_source_for(const config::KeyConfig& key) {
    if (!key.show) return std::nullopt;
    switch (*key.show) {
        case config::Show::Ha: {
            // Trimming comes before the source is built, so settings that differ only in outer
            // white space give equal sources and share one cache entry.
            auto entity = trimmed(key.entity);
            if (!entity) return std::nullopt;
            return LiveSource{source::HaEntity{std::move(*entity)}};
        }
        case config::Show::Gitlab: {
            auto project = trimmed(key.project);
            if (!project) return std::nullopt;
            // Unlike the project, the branch may be missing: a blank one is stored as no value and
            // the key still has a source.
            return LiveSource{source::Gitlab{std::move(*project), trimmed(key.branch)}};
        }
        case config::Show::Status: {
            auto url = trimmed(key.url);
            if (!url) return std::nullopt;
            return LiveSource{source::Status{std::move(*url)}};
        }
        case config::Show::Vpn: return LiveSource{source::Vpn{}};
        case config::Show::Media: return LiveSource{source::Media{}};
        case config::Show::Obs: {
            // obs stays null without a press action or with one of another kind, and the key then
            // has no source.
            const config::action::Obs* obs = key.action ? key.action->get<config::action::Obs>() : nullptr;
            if (!obs) return std::nullopt;
            return LiveSource{source::Obs{obs->command, trimmed(obs->name)}};
        }
        case config::Show::Output:
        case config::Show::Input:
        case config::Show::Volume:
        case config::Show::Mic: break;
    }
    return std::nullopt;
}

std::vector<LiveSource> collect_live_sources(const config::Config& config) {
    std::vector<LiveSource> out;
    add_page_sources(config.keys, out);
    for (const config::Page& page : config.pages) add_page_sources(page.keys, out);
    return out;
}

std::vector<LiveSource> unique_sources(const std::vector<LiveSource>& sources) {
    std::vector<LiveSource> out;
    for (const LiveSource& s : sources) {
        // The linear search keeps first appearances in place, which sorting would not: b, a, b
        // gives b, a.
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    }
    return out;
}

}  // namespace vestrel::live
