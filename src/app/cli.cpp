/*
 * Turns the argument list into a CliOptions record and supplies the fixed texts. Parsing checks
 * the encoding of all arguments first, then walks them once and stops at the first error. It does
 * not judge the command word: words that are not options are collected as positionals, and the
 * record's methods later derive the command and its arguments from them.
 */
#include "app/cli.hpp"

#include "core/unicode.hpp"
#include "core/version.hpp"

#include <fmt/format.h>

#include <limits>

namespace vestrel::app {

namespace {

constexpr std::string_view kHelp =
    "vestrel – Treiber für das AJAZZ AKP03E\n"
    "\n"
    "Aufruf:\n"
    "  vestrel [--config DATEI]         Oberfläche öffnen: Gerät bedienen und belegen\n"
    "          [--hidden]               ohne Fenster starten, nur Symbol in der Menüleiste\n"
    "  vestrel run [--config DATEI]     ohne Fenster laufen (bis Ctrl-C)\n"
    "  vestrel probe                    Gerät testen: Tasten nummerieren, jede Eingabe anzeigen\n"
    "  vestrel logo bild.png            Startbild des Geräts ersetzen (bleibt im Gerät gespeichert)\n"
    "  vestrel outputs                  Audio-Ausgabegeräte mit ihren Namen auflisten\n"
    "  vestrel init [--force]           Beispiel-Config anlegen\n"
    "  vestrel help                     diese Hilfe\n"
    "\n"
    "Die Config liegt standardmäßig in ~/.config/vestrel/config.toml. Änderungen an\n"
    "der Datei werden beim Speichern automatisch übernommen.";

// The process serial number that macOS may pass to an application started
// from the Finder.
constexpr std::string_view kSerialNumberPrefix = "-psn_";

}  // namespace

std::string CliOptions::command_word() const {
    if (command) return *command;
    if (!positionals.empty()) return positionals.front();
    return "gui";
}

std::vector<std::string> CliOptions::command_args() const {
    // The guard also covers an empty list, where begin() + 1 would be invalid.
    if (positionals.size() <= 1) return {};
    return {positionals.begin() + 1, positionals.end()};
}

std::optional<unsigned> parse_probe_size(std::string_view text) {
    // One plus sign is dropped, so "+64" gives 64, while "+" alone and "++64" give nothing.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying that value * 10 + digit still fits. Without it a very long
        // number could wrap round into the accepted range.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value < kProbeSizeMin || value > kProbeSizeMax) return std::nullopt;
    return static_cast<unsigned>(value);
}

Result<CliOptions> parse_command_line(std::span<const std::string> args,
                                      const std::filesystem::path& default_config) {
    // A separate pass, so that a badly encoded argument is reported ahead of any other mistake,
    // even one further left.
    for (const std::string& arg : args) {
        if (!unicode::valid_utf8(arg)) {
            return fail(fmt::format("Argument {} ist kein gültiges UTF-8", unicode::utf8_lossy(arg)));
        }
    }
    CliOptions opts;
    opts.config_path = default_config;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-c" || arg == "--config") {
            if (i + 1 >= args.size()) return fail("--config braucht einen Dateipfad");
            // The next argument is taken as the path whatever it looks like, so "--config --force"
            // names a file called "--force". When the option is repeated, the last path wins.
            opts.config_path = args[++i];
        } else if (arg == "--size") {
            std::optional<unsigned> size;
            // A missing value and an unusable one both leave size empty and end in the same
            // message.
            if (i + 1 < args.size()) size = parse_probe_size(args[++i]);
            if (!size) return fail("--size braucht eine Zahl zwischen 32 und 128");
            opts.probe_size = size;
        } else if (arg == "--force") {
            opts.force = true;
        } else if (arg == "--hidden") {
            opts.start_hidden = true;
        } else if (arg == "-h" || arg == "--help") {
            // Parsing goes on after this, so an unknown option further right still fails. Of
            // several help and version options the last one decides, and it outranks any
            // positional.
            opts.command = "help";
        } else if (arg == "-V" || arg == "--version") {
            opts.command = "version";
        } else if (arg.starts_with(kSerialNumberPrefix)) {
            // This test has to stand before the general one for a leading "-", which would reject
            // the argument as an unknown option.
            continue;
        } else if (arg.starts_with('-')) {
            return fail(fmt::format("unbekannte Option {} – siehe `vestrel help`", arg));
        } else {
            opts.positionals.push_back(arg);
        }
    }
    return opts;
}

std::string_view help_text() { return kHelp; }

std::string_view version_text() { return "vestrel " VESTREL_VERSION; }

}  // namespace vestrel::app
