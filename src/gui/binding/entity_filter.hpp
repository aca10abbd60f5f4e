// Filtering the Home Assistant entities by a search text: the query's words,
// the match of one entity, and the capped list of matches the entity picker
// offers.
#pragma once

#include "vocab/service_types.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::gui {

// The entity picker offers at most this many matches.
inline constexpr size_t kEntityMatchLimit = 60;

// The query's words: split at Unicode white space, empty pieces dropped, in
// order. The callers lower-case the query first.
std::vector<std::string> collect_split_words(std::string_view query);

// True when every word occurs in "{id} {name}", both lower-cased; no words
// match every entity.
bool entity_matches(const std::vector<std::string>& words, const live::HaEntity& entity);

// The matching entities in list order, at most `kEntityMatchLimit`.
std::vector<live::HaEntity> filter_entities(const std::vector<live::HaEntity>& entities,
                                            const std::vector<std::string>& words);

}  // namespace vestrel::gui
