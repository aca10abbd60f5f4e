#include "core/json.hpp"

#include "core/unicode.hpp"

#include <fmt/format.h>

#include <exception>
#include <utility>
#include <vector>

namespace vestrel {

namespace {

// The message quotes the text it stopped at ("last read: …"), which can be
// the whole of a peer's unterminated string: only its start is kept.
std::string reader_message(const std::exception& e) {
    std::string_view text = e.what();
    if (text.starts_with("[json.exception.")) {
        const size_t close = text.find("] ");
        if (close != std::string_view::npos) text.remove_prefix(close + 2);
    }
    return unicode::outside_text(text, unicode::kOutsideMessageChars);
}

std::optional<std::string> too_deep(std::string_view text) {
    if (!json_nests_deeper_than(text, kJsonDepthLimit)) return std::nullopt;
    return fmt::format("mehr als {} Ebenen tief verschachtelt", kJsonDepthLimit);
}

// Builds the parts a pruning takes in, as the reader reports them (its SAX
// interface); a value not taken is counted through to its end, not built.
class PrunedBuilder {
public:
    using Json = nlohmann::json;
    using Kind = Json::value_t;

    explicit PrunedBuilder(const JsonPruning& pruning) : pruning_(pruning) {}

    bool null() { return scalar(Kind::null, [] { return Json(nullptr); }); }
    bool boolean(bool value) { return scalar(Kind::boolean, [&] { return Json(value); }); }
    bool number_integer(Json::number_integer_t value) { return scalar(Kind::number_integer, [&] { return Json(value); }); }
    bool number_unsigned(Json::number_unsigned_t value) {
        return scalar(Kind::number_unsigned, [&] { return Json(value); });
    }
    bool number_float(Json::number_float_t value, const Json::string_t& /*text*/) {
        return scalar(Kind::number_float, [&] { return Json(value); });
    }
    bool string(Json::string_t& value) { return scalar(Kind::string, [&] { return Json(std::move(value)); }); }
    bool binary(Json::binary_t& /*value*/) { return true; }  // JSON text has none

    bool start_object(std::size_t /*size*/) { return open(Kind::object, JsonStep(std::string())); }
    bool key(Json::string_t& name) {
        if (skipped_ == 0) place_.back() = name;
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t /*size*/) { return open(Kind::array, std::nullopt); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Json::exception& e) {
        error_ = reader_message(e);
        return false;
    }

    Json take_value() { return std::move(value_); }
    const std::string& error() const { return error_; }

private:
    bool taken(Kind kind) const { return skipped_ == 0 && pruning_.take(place_, kind); }

    // Puts a taken value where it belongs: the whole value, the next element
    // of the open array or the member of the open object.
    Json& put(Json value) {
        if (open_.empty()) return value_ = std::move(value);
        Json& parent = *open_.back();
        if (parent.is_array()) return parent.emplace_back(std::move(value));
        return parent[*place_.back()] = std::move(value);
    }

    // Removes what put placed last in the open array or object, or the whole
    // value.
    void remove_last() {
        if (open_.empty()) {
            value_ = nullptr;
            return;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.erase(parent.end() - 1);
        } else {
            parent.erase(*place_.back());
        }
    }

    template <class Make>
    bool scalar(Kind kind, Make make) {
        if (taken(kind)) put(make());
        return true;
    }

    bool open(Kind kind, JsonStep first) {
        if (!taken(kind)) {
            ++skipped_;
            return true;
        }
        open_.push_back(&put(Json(kind)));
        place_.push_back(std::move(first));
        return true;
    }

    bool close() {
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        const Json& whole = *open_.back();
        open_.pop_back();
        place_.pop_back();
        if (pruning_.keep && !pruning_.keep(place_, whole)) remove_last();
        return true;
    }

    const JsonPruning& pruning_;
    Json value_;
    std::vector<Json*> open_;     // the arrays and objects being built, outermost first
    std::vector<JsonStep> place_;  // the step in each of them to the value that comes next
    size_t skipped_ = 0;           // arrays and objects open inside one not taken
    std::string error_;
};

}  // namespace

bool json_nests_deeper_than(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped character never ends the string
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

Result<nlohmann::json> read_json(std::string_view text) {
    if (auto refused = too_deep(text)) return fail(std::move(*refused));
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return fail(reader_message(e));
    }
}

Result<nlohmann::json> read_json(std::string_view text, const JsonPruning& pruning) {
    if (auto refused = too_deep(text)) return fail(std::move(*refused));
    PrunedBuilder builder(pruning);
    if (!nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder)) return fail(builder.error());
    return builder.take_value();
}

}  // namespace vestrel
