// The program's entry: hands the command line and the real platform pieces
// (hidapi, the platform's audio backend, the settings window) to cli_main.
#include "app/cli_main.hpp"
#include "app/signals.hpp"
#include "app/window_launcher.hpp"
#include "audio/core_audio_backend.hpp"
#include "deck/models.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    vestrel::app::prepare_process();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
#if defined(__APPLE__)
    // Launch Services may hand a bundle started from the Finder its process
    // serial number ("-psn_0_…"): no argument of ours.
    std::erase_if(args, [](const std::string& a) { return a.starts_with("-psn_"); });
#endif
    vestrel::app::Platform platform;
    platform.hid = vestrel::deck::hid_layer();
    platform.audio = [] { return vestrel::audio::platform_audio_backend(); };
    platform.run_gui = vestrel::app::window_launcher(platform.hid, platform.audio);
    vestrel::app::exit_process(vestrel::app::cli_main(args, platform));
}
