/*
 * Text search over entities: the query is cut into words once, then every entity tried is tested
 * against all of them until the result is full.
 */
#include "gui/binding/entity_filter.hpp"

#include "core/unicode.hpp"

#include <utility>

namespace vestrel::gui {

std::vector<std::string> collect_split_words(std::string_view query) {
    std::vector<std::string> words;
    std::string current;
    size_t pos = 0;
    while (pos < query.size()) {
        size_t start = pos;
        // This moves pos past what it read, so start to pos spans one step's bytes; a step that
        // yields no code point stays in the word.
        auto cp = unicode::next_code_point(query, pos);
        if (cp && unicode::is_white_space(*cp)) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            current.append(query.substr(start, pos - start));
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

bool entity_matches(const std::vector<std::string>& words, const live::HaEntity& entity) {
    if (words.empty()) return true;
    // Words from collect_split_words hold no white space, so the space stops a match running from
    // the id into the name.
    std::string text = unicode::to_lower(entity.entity_id) + " " + unicode::to_lower(entity.name);
    for (const std::string& w : words) {
        if (text.find(w) == std::string::npos) return false;
    }
    return true;
}

std::vector<live::HaEntity> filter_entities(const std::vector<live::HaEntity>& entities,
                                            const std::vector<std::string>& words) {
    std::vector<live::HaEntity> out;
    for (const live::HaEntity& e : entities) {
        if (!entity_matches(words, e)) continue;
        out.push_back(e);
        if (out.size() == kEntityMatchLimit) break;
    }
    return out;
}

}  // namespace vestrel::gui
