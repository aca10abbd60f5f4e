// Which live value a display key shows (`live_source_for`), every source a
// configuration asks for (`collect_live_sources`), and the pruning of the
// caches keyed by source when the wanted list changes.
#pragma once

#include "config/records.hpp"
#include "vocab/live_value.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace vestrel::live {

// The source a key's `show` setting names, with the trimmed texts it needs;
// none for the audio kinds, for a key without `show`, and when the key lacks
// what its kind needs (an "obs" key needs an `obs` press action).
std::optional<LiveSource> live_source_for(const config::KeyConfig& key);

// The sources of every key that has one: the start page's keys in the order
// of their names, then each page's in turn. Repeats stay in.
std::vector<LiveSource> collect_live_sources(const config::Config& config);

// The list without repeats, in order of first appearance.
std::vector<LiveSource> unique_sources(const std::vector<LiveSource>& sources);

// Keeps only the entries whose source is in `wanted`.
template <class V>
void retain_wanted(std::map<LiveSource, V>& entries, const std::vector<LiveSource>& wanted) {
    std::erase_if(entries, [&](const auto& entry) {
        return std::find(wanted.begin(), wanted.end(), entry.first) == wanted.end();
    });
}

inline void retain_wanted_live_values(LiveValues& values, const std::vector<LiveSource>& wanted) {
    retain_wanted(values, wanted);
}

// The poller's due times by source.
using PollSlots = std::map<LiveSource, std::chrono::steady_clock::time_point>;

inline void retain_wanted_poll_slots(PollSlots& slots, const std::vector<LiveSource>& wanted) {
    retain_wanted(slots, wanted);
}

}  // namespace vestrel::live
