/*
 * Runs a settings window on one section and clicks its widgets by id. The constructor hands the
 * fake dialogs and the fake login file to the window and turns on the noting of widget rectangles;
 * a frame then refills these notes, and a click takes its point from them. The login file is
 * really written to disk, so what was registered is read back from there.
 */
#include "panel_fixture.hpp"

#include <fstream>
#include <system_error>

namespace vestrel::gui::test {

namespace fs = std::filesystem;

namespace {
constexpr float kTallDisplay = 2600.0f;
}  // namespace

LaunchAgentFiles FakeLaunchAgent::files() {
    LaunchAgentFiles f;
    // These functions keep a pointer to this fake, so it must stay at its address for as long as
    // the window may call them.
    f.agent_path = [this] { return agent; };
    // The fake reads only what a list holds between the first "<string>"
    // after "ProgramArguments" and the next "</string>", as it stands.
    f.registered_program = [](const fs::path& a) -> std::optional<std::string> {
        std::ifstream in(a);
        if (!in) return std::nullopt;
        std::string text((std::istreambuf_iterator<char>(in)), {});
        size_t key = text.find("ProgramArguments");
        size_t open = key == std::string::npos ? key : text.find("<string>", key);
        size_t close = open == std::string::npos ? open : text.find("</string>", open);
        if (close == std::string::npos) return std::nullopt;
        return text.substr(open + 8, close - open - 8);
    };
    f.own_program = [this] { return own; };
    f.write = [this](const fs::path& a, const fs::path& program) -> Status {
        // Noted before the error check, so a refused write counts as a call although no file is
        // made.
        calls.push_back("write " + program.string());
        if (write_error) return fail(Error::msg("Permission denied").context(*write_error));
        fs::create_directories(a.parent_path());
        // The temporary stream closes at the end of this statement, so the file can be read back
        // at once.
        std::ofstream(a) << "<plist><dict><key>ProgramArguments</key><array><string>" << program.string()
                         << "</string><string>--hidden</string></array></dict></plist>";
        return {};
    };
    f.remove = [this](const fs::path& a) -> Status {
        calls.push_back("remove");
        std::error_code ec;
        fs::remove(a, ec);
        return {};
    };
    return f;
}

PanelFixture::PanelFixture(Section section, config::Config cfg, std::optional<std::string> config_error)
    : fixture(std::move(cfg), std::move(config_error)) {
    launch_agent.agent = dir / "LaunchAgents" / "io.vestrel.app.plist";
    w().platform.dialogs = &dialogs;
    w().platform.launch_agent = launch_agent.files();
    w().config_path = dir / "config.toml";
    w().section = section;
    fixture.headless.ui->note_items = true;
    ImGui::SetCurrentContext(fixture.headless.ui->imgui);
    ImGui::GetIO().DisplaySize = ImVec2(1180, kTallDisplay);
}

void PanelFixture::frame() {
    fixture.headless.ui->items.clear();
    fixture.frame();
}

std::vector<ImRect> PanelFixture::items(std::string_view id) const {
    std::vector<ImRect> out;
    for (const auto& [name, rect] : fixture.headless.ui->items) {
        if (name == id) out.push_back(rect);
    }
    return out;
}

void PanelFixture::click(std::string_view id, size_t n) {
    frame();
    auto found = items(id);
    // A failed ASSERT leaves only this function; the calling test goes on without the click having
    // happened.
    ASSERT_GT(found.size(), n) << "no item " << id;
    ImVec2 at = found[n].GetCenter();
    fixture.headless.ui->items.clear();
    fixture.click(at);
}

}  // namespace vestrel::gui::test
