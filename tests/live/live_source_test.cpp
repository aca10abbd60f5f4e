// Which live source a display key needs.
#include "live/services.hpp"

#include <gtest/gtest.h>

namespace vestrel::live {
namespace {

// Checks which live source a key's configuration leads to, or that it leads to none. The table is
// built by filling in one key field after another, and a single loop passes each key to
// live_source_for, naming the case on a mismatch. Throughout the table, text is trimmed and a
// blank field counts as missing.
struct SourceCase {
    std::string name;
    config::KeyConfig key;
    std::optional<LiveSource> source;
};

config::KeyConfig key(config::Show show) {
    config::KeyConfig k;
    k.show = show;
    return k;
}

std::vector<SourceCase> cases() {
    using config::Show;
    // Each row stores its own copy of the key, so the changes that follow do not reach rows
    // already added.
    std::vector<SourceCase> out;
    out.push_back({"no show", config::KeyConfig{}, std::nullopt});
    for (Show s : {Show::Output, Show::Input, Show::Volume, Show::Mic}) out.push_back({"audio", key(s), std::nullopt});
    auto ha = key(Show::Ha);
    out.push_back({"ha without entity", ha, std::nullopt});
    ha.entity = "  ";
    out.push_back({"ha blank entity", ha, std::nullopt});
    ha.entity = " light.buero ";
    out.push_back({"ha", ha, LiveSource{source::HaEntity{"light.buero"}}});
    auto gitlab = key(Show::Gitlab);
    // Set before the project to show that a branch alone does not make a source.
    gitlab.branch = "main";
    out.push_back({"gitlab without project", gitlab, std::nullopt});
    gitlab.project = " g/p ";
    // A blank branch does not rule the source out; it only leaves the branch empty.
    gitlab.branch = " ";
    out.push_back({"gitlab blank branch", gitlab, LiveSource{source::Gitlab{"g/p", std::nullopt}}});
    gitlab.branch = " main ";
    out.push_back({"gitlab", gitlab, LiveSource{source::Gitlab{"g/p", "main"}}});
    auto status = key(Show::Status);
    out.push_back({"status without url", status, std::nullopt});
    status.url = " https://x.y ";
    out.push_back({"status", status, LiveSource{source::Status{"https://x.y"}}});
    out.push_back({"vpn", key(Show::Vpn), LiveSource{source::Vpn{}}});
    out.push_back({"media", key(Show::Media), LiveSource{source::Media{}}});
    auto obs = key(Show::Obs);
    out.push_back({"obs without action", obs, std::nullopt});
    // An OBS key takes its source from its action, so one with an action of another kind has none.
    obs.action = config::Action(config::action::Mute{});
    out.push_back({"obs with another action", obs, std::nullopt});
    obs.action = config::Action(config::action::Obs{config::ObsCommand::Mute, std::string(" Mikro ")});
    out.push_back({"obs", obs, LiveSource{source::Obs{config::ObsCommand::Mute, "Mikro"}}});
    // An empty name becomes no name, so it equals a source made without one.
    obs.action = config::Action(config::action::Obs{config::ObsCommand::Record, std::string("")});
    out.push_back({"obs empty name", obs, LiveSource{source::Obs{config::ObsCommand::Record, std::nullopt}}});
    return out;
}

TEST(LiveSourceFor, EachKindNeedsWhatItShows) {
    for (const auto& c : cases()) EXPECT_EQ(live_source_for(c.key), c.source) << c.name;
}

}  // namespace
}  // namespace vestrel::live
