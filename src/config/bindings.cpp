#include "config/bindings.hpp"

#include "core/unicode.hpp"

#include <fmt/format.h>

#include <functional>
#include <utility>

namespace vestrel::config {

std::string control_map_name(ControlId id) {
    if (id.kind == ControlKind::Knob) {
        return std::string(id.index < kKnobNames.size() ? kKnobNames[id.index] : std::string_view());
    }
    return std::to_string(id.index + 1);
}

namespace {

std::string key_name(size_t index) { return std::to_string(index + 1); }

std::string knob_name(size_t index) {
    return std::string(index < kKnobNames.size() ? kKnobNames[index] : std::string_view());
}

// The page entry for 1 <= page <= count, else null (the start page).
const Page* chosen_page(const Config& cfg, size_t page) {
    if (page >= 1 && page <= cfg.pages.size()) return &cfg.pages[page - 1];
    return nullptr;
}
Page* chosen_page(Config& cfg, size_t page) {
    if (page >= 1 && page <= cfg.pages.size()) return &cfg.pages[page - 1];
    return nullptr;
}

const KeyMap& key_map(const Config& cfg, size_t page) {
    const Page* p = chosen_page(cfg, page);
    return p ? p->keys : cfg.keys;
}
const ButtonMap& button_map(const Config& cfg, size_t page) {
    const Page* p = chosen_page(cfg, page);
    return p ? p->buttons : cfg.buttons;
}
const KnobMap& knob_map(const Config& cfg, size_t page) {
    const Page* p = chosen_page(cfg, page);
    return p ? p->knobs : cfg.knobs;
}
KeyMap& key_map(Config& cfg, size_t page) {
    Page* p = chosen_page(cfg, page);
    return p ? p->keys : cfg.keys;
}
ButtonMap& button_map(Config& cfg, size_t page) {
    Page* p = chosen_page(cfg, page);
    return p ? p->buttons : cfg.buttons;
}
KnobMap& knob_map(Config& cfg, size_t page) {
    Page* p = chosen_page(cfg, page);
    return p ? p->knobs : cfg.knobs;
}

template <class Map>
const typename Map::mapped_type* find_in(const Map& m, const std::string& name) {
    auto it = m.find(name);
    return it == m.end() ? nullptr : &it->second;
}

const Action* ptr(const std::optional<Action>& a) { return a ? &*a : nullptr; }

bool is_empty(const KeyConfig& k) { return k == KeyConfig{}; }
bool is_empty(const ButtonConfig& b) { return b == ButtonConfig{}; }
bool is_empty(const KnobConfig& k) { return k == KnobConfig{}; }

template <class Map>
void store(Map& m, const std::string& name, typename Map::mapped_type record) {
    if (is_empty(record)) {
        m.erase(name);
    } else {
        m.insert_or_assign(name, std::move(record));
    }
}

std::string fold(std::string_view s) { return unicode::to_lower(unicode::trim(s)); }

// Every action bound anywhere in the configuration: start page, then the
// pages; each key's, button's and knob's gestures; sequence steps at any depth.
template <class F>
void for_each_config_action(Config& cfg, F&& visit) {
    auto opt = [&visit](std::optional<Action>& a) {
        if (a) for_each_action(*a, visit);
    };
    auto maps = [&opt](KeyMap& keys, ButtonMap& buttons, KnobMap& knobs) {
        for (auto& [name, k] : keys) {
            opt(k.action);
            opt(k.long_);
            opt(k.double_);
        }
        for (auto& [name, b] : buttons) {
            opt(b.action);
            opt(b.long_);
            opt(b.double_);
        }
        for (auto& [name, k] : knobs) {
            opt(k.cw);
            opt(k.ccw);
            opt(k.press);
            opt(k.long_);
            opt(k.double_);
        }
    };
    maps(cfg.keys, cfg.buttons, cfg.knobs);
    for (auto& p : cfg.pages) maps(p.keys, p.buttons, p.knobs);
}

}  // namespace

// ---------------------------------------------------------------- lookups

const KeyConfig* page_key(const Config& cfg, size_t page, size_t key) {
    return find_in(key_map(cfg, page), key_name(key));
}

const ButtonConfig* page_button(const Config& cfg, size_t page, size_t button) {
    return find_in(button_map(cfg, page), key_name(button));
}

const KnobConfig* page_knob(const Config& cfg, size_t page, size_t knob) {
    const std::string name = knob_name(knob);
    if (const KnobConfig* k = find_in(knob_map(cfg, page), name)) return k;
    return find_in(cfg.knobs, name);
}

Binding resolve_binding(const Config& cfg, size_t page, ControlId control) {
    Binding b;
    switch (control.kind) {
        case ControlKind::Key:
            if (const KeyConfig* k = page_key(cfg, page, control.index)) {
                b.short_ = ptr(k->action);
                b.long_ = ptr(k->long_);
                b.double_ = ptr(k->double_);
            }
            break;
        case ControlKind::Button: {
            const ButtonConfig* r = page_button(cfg, page, control.index);
            if (!r) r = page_button(cfg, 0, control.index);
            if (r) {
                b.short_ = ptr(r->action);
                b.long_ = ptr(r->long_);
                b.double_ = ptr(r->double_);
            }
            break;
        }
        case ControlKind::Knob:
            if (const KnobConfig* k = page_knob(cfg, page, control.index)) {
                b.short_ = ptr(k->press);
                b.long_ = ptr(k->long_);
                b.double_ = ptr(k->double_);
                b.cw = ptr(k->cw);
                b.ccw = ptr(k->ccw);
            }
            break;
    }
    return b;
}

std::optional<size_t> find_page(const Config& cfg, std::string_view name) {
    const std::string wanted = fold(name);
    if (wanted == "start") return 0;
    for (size_t i = 0; i < cfg.pages.size(); ++i) {
        if (unicode::to_lower(cfg.pages[i].name) == wanted) return i + 1;
    }
    return std::nullopt;
}

std::optional<size_t> page_for_app(const Config& cfg, std::string_view app) {
    const std::string wanted = fold(app);
    for (size_t i = 0; i < cfg.pages.size(); ++i) {
        for (const std::string& a : cfg.pages[i].apps) {
            if (fold(a) == wanted) return i + 1;
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- editing

void set_page_key(Config& cfg, size_t page, size_t key, KeyConfig record) {
    store(key_map(cfg, page), key_name(key), std::move(record));
}

void set_page_button(Config& cfg, size_t page, size_t button, ButtonConfig record) {
    store(button_map(cfg, page), key_name(button), std::move(record));
}

void set_page_knob(Config& cfg, size_t page, size_t knob, KnobConfig record) {
    store(knob_map(cfg, page), knob_name(knob), std::move(record));
}

std::optional<ControlId> copy_control_to_page(Config& cfg, PageControl source, size_t target,
                                              bool keep) {
    const size_t s = source.page;
    if (target == s || target > cfg.pages.size()) return std::nullopt;
    const ControlId c = source.control;
    switch (c.kind) {
        case ControlKind::Key: {
            const KeyMap& tmap = key_map(cfg, target);
            std::optional<size_t> slot;
            if (!tmap.contains(key_name(c.index))) {
                slot = c.index;
            } else {
                for (size_t i = 0; i < 6; ++i) {
                    if (!tmap.contains(key_name(i))) {
                        slot = i;
                        break;
                    }
                }
            }
            if (!slot) return std::nullopt;
            const KeyConfig* src = page_key(cfg, s, c.index);
            if (!src) return std::nullopt;
            KeyConfig copy = *src;
            set_page_key(cfg, target, *slot, std::move(copy));
            if (!keep) set_page_key(cfg, s, c.index, KeyConfig{});
            return ControlId{ControlKind::Key, static_cast<uint8_t>(*slot)};
        }
        case ControlKind::Button: {
            const ButtonConfig* src = page_button(cfg, s, c.index);
            if (!src) return std::nullopt;
            ButtonConfig copy = *src;
            // An empty record is never stored: copying one clears the target.
            set_page_button(cfg, target, c.index, std::move(copy));
            if (!keep) button_map(cfg, s).erase(key_name(c.index));
            return c;
        }
        case ControlKind::Knob: {
            const KnobConfig* src = find_in(knob_map(cfg, s), knob_name(c.index));
            if (!src) return std::nullopt;
            KnobConfig copy = *src;
            set_page_knob(cfg, target, c.index, std::move(copy));
            if (!keep) knob_map(cfg, s).erase(knob_name(c.index));
            return c;
        }
    }
    return std::nullopt;
}

bool swap_or_copy_control(Config& cfg, PageControl from, PageControl to, bool copy) {
    if (from.control.kind != to.control.kind) return false;
    if (from.page == to.page && from.control.index == to.control.index) return false;
    const uint8_t fi = from.control.index;
    const uint8_t ti = to.control.index;
    switch (from.control.kind) {
        case ControlKind::Key: {
            const KeyConfig* f = page_key(cfg, from.page, fi);
            const KeyConfig* t = page_key(cfg, to.page, ti);
            KeyConfig fcopy = f ? *f : KeyConfig{};
            KeyConfig tcopy = t ? *t : KeyConfig{};
            set_page_key(cfg, to.page, ti, std::move(fcopy));
            if (!copy) set_page_key(cfg, from.page, fi, std::move(tcopy));
            break;
        }
        case ControlKind::Button: {
            const ButtonConfig* f = page_button(cfg, from.page, fi);
            const ButtonConfig* t = page_button(cfg, to.page, ti);
            ButtonConfig fcopy = f ? *f : ButtonConfig{};
            ButtonConfig tcopy = t ? *t : ButtonConfig{};
            set_page_button(cfg, to.page, ti, std::move(fcopy));
            if (!copy) set_page_button(cfg, from.page, fi, std::move(tcopy));
            break;
        }
        case ControlKind::Knob: {
            const KnobConfig* f = find_in(knob_map(cfg, from.page), knob_name(fi));
            const KnobConfig* t = find_in(knob_map(cfg, to.page), knob_name(ti));
            KnobConfig fcopy = f ? *f : KnobConfig{};
            KnobConfig tcopy = t ? *t : KnobConfig{};
            set_page_knob(cfg, to.page, ti, std::move(fcopy));
            if (!copy) set_page_knob(cfg, from.page, fi, std::move(tcopy));
            break;
        }
    }
    return true;
}

size_t add_page(Config& cfg) {
    const size_t n = cfg.pages.size();
    size_t k = n + 2;
    while (find_page(cfg, fmt::format("Seite {}", k))) ++k;
    Page p;
    p.name = fmt::format("Seite {}", k);
    cfg.pages.push_back(std::move(p));
    return n + 1;
}

void rename_page(Config& cfg, size_t page, std::string name) {
    if (page < 1 || page > cfg.pages.size()) return;
    std::string old = std::exchange(cfg.pages[page - 1].name, name);
    for_each_config_action(cfg, [&](Action& a) {
        if (auto* p = a.get<action::Page>(); p && p->to == old) p->to = name;
    });
}

void rename_mqtt_server(Config& cfg, size_t index, std::string name) {
    if (index >= cfg.mqtt.servers.size()) return;
    std::string old = std::exchange(cfg.mqtt.servers[index].name, name);
    for_each_config_action(cfg, [&](Action& a) {
        if (auto* m = a.get<action::Mqtt>(); m && m->server == old) m->server = name;
    });
}

// ---------------------------------------------------------------- rename sessions

namespace {

// The slot of a record (const or not); null for a slot the kind lacks.
template <class R>
auto slot_of(R& rec, GestureSlot slot) -> decltype(&rec.long_) {
    constexpr bool knob = std::is_same_v<std::remove_const_t<R>, KnobConfig>;
    switch (slot) {
        case GestureSlot::Press:
            if constexpr (knob) return &rec.press;
            else return &rec.action;
        case GestureSlot::Long: return &rec.long_;
        case GestureSlot::Double: return &rec.double_;
        case GestureSlot::Cw:
            if constexpr (knob) return &rec.cw;
            else return nullptr;
        case GestureSlot::Ccw:
            if constexpr (knob) return &rec.ccw;
            else return nullptr;
    }
    return nullptr;
}

constexpr GestureSlot kAllSlots[] = {GestureSlot::Press, GestureSlot::Long, GestureSlot::Double, GestureSlot::Cw,
                                     GestureSlot::Ccw};

// Calls visit(action, place) for every action bound anywhere, steps included.
template <class C, class F>
void for_each_placed_action(C& cfg, F&& visit) {
    using A = std::conditional_t<std::is_const_v<C>, const Action, Action>;
    ActionPlace place;
    std::function<void(A&)> walk = [&](A& a) {
        visit(a, place);
        if (auto* seq = a.template get<action::Sequence>()) {
            for (size_t i = 0; i < seq->steps.size(); ++i) {
                place.steps.push_back(i);
                walk(seq->steps[i]);
                place.steps.pop_back();
            }
        }
    };
    auto record = [&](auto& rec) {
        for (GestureSlot slot : kAllSlots) {
            auto* a = slot_of(rec, slot);
            if (!a || !*a) continue;
            place.slot = slot;
            walk(**a);
        }
    };
    auto maps = [&](auto& keys, auto& buttons, auto& knobs) {
        place.kind = ControlKind::Key;
        for (auto& [name, k] : keys) {
            place.control = name;
            record(k);
        }
        place.kind = ControlKind::Button;
        for (auto& [name, b] : buttons) {
            place.control = name;
            record(b);
        }
        place.kind = ControlKind::Knob;
        for (auto& [name, k] : knobs) {
            place.control = name;
            record(k);
        }
    };
    place.page = 0;
    maps(cfg.keys, cfg.buttons, cfg.knobs);
    for (size_t i = 0; i < cfg.pages.size(); ++i) {
        place.page = i + 1;
        maps(cfg.pages[i].keys, cfg.pages[i].buttons, cfg.pages[i].knobs);
    }
}

template <class Map>
std::optional<Action>* slot_in(Map& m, const ActionPlace& place) {
    auto it = m.find(place.control);
    return it == m.end() ? nullptr : slot_of(it->second, place.slot);
}

// The name a rename may follow: none when the name does not stand for this
// page or server alone.
std::optional<std::string> followed_name(const Config& cfg, RenameKind kind, size_t index) {
    if (kind == RenameKind::Page) {
        if (index < 1 || index > cfg.pages.size()) return std::nullopt;
        const std::string& name = cfg.pages[index - 1].name;
        std::string folded = fold(name);
        if (folded.empty() || folded == "start" || folded == "next" || folded == "previous") return std::nullopt;
        if (find_page(cfg, name) != index) return std::nullopt;
        return name;
    }
    if (index >= cfg.mqtt.servers.size()) return std::nullopt;
    const std::string& name = cfg.mqtt.servers[index].name;
    if (unicode::trim(name).empty()) return std::nullopt;
    for (size_t j = 0; j < index; ++j) {
        if (cfg.mqtt.servers[j].name == name) return std::nullopt;
    }
    return name;
}

template <class A>
auto named_field(A& a, RenameKind kind) -> decltype(&a.template get<action::Page>()->to) {
    if (kind == RenameKind::Page) {
        auto* p = a.template get<action::Page>();
        return p ? &p->to : nullptr;
    }
    auto* m = a.template get<action::Mqtt>();
    return m ? &m->server : nullptr;
}

}  // namespace

Action* action_at(Config& cfg, const ActionPlace& place) {
    if (place.page > cfg.pages.size()) return nullptr;
    Page* p = place.page == 0 ? nullptr : &cfg.pages[place.page - 1];
    std::optional<Action>* slot = nullptr;
    switch (place.kind) {
        case ControlKind::Key: slot = slot_in(p ? p->keys : cfg.keys, place); break;
        case ControlKind::Button: slot = slot_in(p ? p->buttons : cfg.buttons, place); break;
        case ControlKind::Knob: slot = slot_in(p ? p->knobs : cfg.knobs, place); break;
    }
    if (!slot || !*slot) return nullptr;
    Action* a = &**slot;
    for (size_t i : place.steps) {
        auto* seq = a->get<action::Sequence>();
        if (!seq || i >= seq->steps.size()) return nullptr;
        a = &seq->steps[i];
    }
    return a;
}

RenameSession begin_rename(const Config& cfg, RenameKind kind, size_t index) {
    RenameSession s{kind, index, {}};
    std::optional<std::string> name = followed_name(cfg, kind, index);
    if (!name) return s;
    for_each_placed_action(cfg, [&](const Action& a, const ActionPlace& place) {
        if (const std::string* field = named_field(a, kind); field && *field == *name) s.places.push_back(place);
    });
    return s;
}

void apply_rename(Config& cfg, const RenameSession& session, std::string name) {
    if (session.kind == RenameKind::Page) {
        if (session.index < 1 || session.index > cfg.pages.size()) return;
        cfg.pages[session.index - 1].name = name;
    } else {
        if (session.index >= cfg.mqtt.servers.size()) return;
        cfg.mqtt.servers[session.index].name = name;
    }
    for (const ActionPlace& place : session.places) {
        Action* a = action_at(cfg, place);
        if (std::string* field = a ? named_field(*a, session.kind) : nullptr) *field = name;
    }
}

// ---------------------------------------------------------------- shared tests

bool ha_configured(const HomeAssistant& ha) {
    return !unicode::trim(ha.url).empty() && !unicode::trim(ha.token).empty();
}

bool contains_ignore_case(std::string_view text, std::string_view needle) {
    const std::string n = fold(needle);
    if (n.empty()) return false;
    return unicode::to_lower(text).find(n) != std::string::npos;
}

}  // namespace vestrel::config
