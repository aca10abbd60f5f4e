// Which source a key names, and the sources of a whole configuration.
#include "vocab/live_source.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace vestrel::live {
namespace {

using config::KeyConfig;
using config::Show;

// Leaves the other fields at their defaults, so each case sets only what it is about.
KeyConfig key(Show show) {
    KeyConfig k;
    k.show = show;
    return k;
}

config::Action obs_action(config::ObsCommand command, std::optional<std::string> name) {
    return config::Action(config::action::Obs{command, std::move(name)});
}

TEST(LiveSourceFor, ByShowKind) {
    struct Case {
        std::string what;
        KeyConfig key;
        std::optional<LiveSource> expected;
    };
    std::vector<Case> cases;
    // Takes the key by value, so `k` can be changed and reused for the next row without altering
    // the stored one.
    auto add = [&](std::string what, KeyConfig k, std::optional<LiveSource> expected) {
        cases.push_back({std::move(what), std::move(k), std::move(expected)});
    };
    KeyConfig k;
    // The comma operator puts two assignments in one statement: a fresh key first, then its field.
    k = key(Show::Ha), k.entity = "  light.buero \t";
    add("ha trimmed", k, LiveSource{source::HaEntity{"light.buero"}});
    k = key(Show::Ha), k.entity = "  ";
    add("ha blank", k, std::nullopt);
    add("ha without entity", key(Show::Ha), std::nullopt);
    k = key(Show::Gitlab), k.project = " gruppe/projekt ", k.branch = " main ";
    add("gitlab with branch", k, LiveSource{source::Gitlab{"gruppe/projekt", "main"}});
    k.branch = "   ";
    // A blank branch turns into std::nullopt and not an empty string, so the source equals that of
    // a key without a branch.
    add("gitlab blank branch", k, LiveSource{source::Gitlab{"gruppe/projekt", std::nullopt}});
    k = key(Show::Gitlab), k.project = "", k.branch = "main";
    // The project is required: a branch alone names no source.
    add("gitlab empty project", k, std::nullopt);
    k = key(Show::Status), k.url = " http://nas.local/health ";
    add("status trimmed", k, LiveSource{source::Status{"http://nas.local/health"}});
    // A no-break space counts as blank too, so trimming has to cover more than ASCII whitespace.
    k = key(Show::Status), k.url = "\u00A0";
    add("status blank", k, std::nullopt);
    // The entity is set to show that it is ignored for this kind.
    k = key(Show::Vpn), k.entity = "egal";
    add("vpn", k, LiveSource{source::Vpn{}});
    add("media", key(Show::Media), LiveSource{source::Media{}});
    // An OBS source takes its command and name from the key's action, not from fields of its own.
    k = key(Show::Obs), k.action = obs_action(config::ObsCommand::Mute, " Mikro ");
    add("obs with name", k, LiveSource{source::Obs{config::ObsCommand::Mute, "Mikro"}});
    k.action = obs_action(config::ObsCommand::Record, "  ");
    // A blank name is dropped, but the command alone still makes a source.
    add("obs blank name", k, LiveSource{source::Obs{config::ObsCommand::Record, std::nullopt}});
    k.action = config::Action(config::action::Vpn{});
    add("obs with another action", k, std::nullopt);
    // A fresh key has no normal action, and the long-press action is not used in its place.
    k = key(Show::Obs), k.long_ = obs_action(config::ObsCommand::Scene, "A");
    add("obs only on long press", k, std::nullopt);
    for (Show audio : {Show::Output, Show::Input, Show::Volume, Show::Mic}) {
        // Entity and url are filled in to show that the show kind alone decides.
        k = key(audio), k.entity = "light.x", k.url = "http://x";
        add("audio kind", k, std::nullopt);
    }
    k = KeyConfig{}, k.entity = "light.x";
    add("no show", k, std::nullopt);
    for (const Case& c : cases) EXPECT_EQ(live_source_for(c.key), c.expected) << c.what;
}

TEST(CollectLiveSources, StartPageThenPagesInKeyOrder) {
    config::Config cfg;
    KeyConfig lamp = key(Show::Ha);
    lamp.entity = "light.buero";
    KeyConfig lamp_blank = lamp;
    lamp_blank.entity = " light.buero ";
    // Keys are inserted out of order on purpose, so the expected list can only come from sorting
    // by key and not from insertion.
    cfg.keys["2"] = key(Show::Vpn);
    cfg.keys["1"] = lamp;
    cfg.keys["3"] = key(Show::Volume);  // no source
    config::Page page;
    page.name = "Zwei";
    page.keys["6"] = key(Show::Media);
    page.keys["4"] = lamp_blank;
    cfg.pages.push_back(page);
    const std::vector<LiveSource> all = collect_live_sources(cfg);
    const LiveSource ha{source::HaEntity{"light.buero"}};
    // Key 1 gives the lamp and key 2 the VPN; the page then adds the lamp again from key 4 and
    // media from key 6. Duplicates stay in, and the blanks around the second lamp's entity make no
    // difference.
    EXPECT_EQ(all, (std::vector<LiveSource>{ha, LiveSource{source::Vpn{}}, ha, LiveSource{source::Media{}}}));
    // Duplicates are removed by keeping the first occurrence, so the order of the rest is
    // unchanged.
    EXPECT_EQ(unique_sources(all), (std::vector<LiveSource>{ha, LiveSource{source::Vpn{}}, LiveSource{source::Media{}}}));
    EXPECT_TRUE(collect_live_sources(config::Config{}).empty());
}

TEST(RetainWanted, KeepsOnlyWantedEntries) {
    const LiveSource vpn{source::Vpn{}};
    const LiveSource media{source::Media{}};
    // The branch is part of a source's identity: the same project with "main" and without a branch
    // are two separate map keys.
    const LiveSource main_branch{source::Gitlab{"p", "main"}};
    const LiveSource no_branch{source::Gitlab{"p", std::nullopt}};
    LiveValues values{{vpn, {"VPN an", "shield-check", false, 2}},
                      {media, {"Keine Musik", "music-notes", false, 1}},
                      {main_branch, {"p", "check-circle", false, 2}}};
    // no_branch is wanted but has no value. The size of 1 shows that main_branch does not stand in
    // for it and that no empty entry is created.
    retain_wanted_live_values(values, {vpn, no_branch});
    EXPECT_EQ(values.size(), 1u);
    EXPECT_TRUE(values.contains(vpn));

    PollSlots slots{{vpn, std::chrono::steady_clock::now()}, {no_branch, std::chrono::steady_clock::now()}};
    // The poll slots follow the same rule: vpn is no longer wanted and goes, while no_branch
    // stays.
    retain_wanted_poll_slots(slots, {no_branch});
    EXPECT_EQ(slots.size(), 1u);
    EXPECT_TRUE(slots.contains(no_branch));
}

}  // namespace
}  // namespace vestrel::live
