// The command line: the options record, the parse of the arguments (each
// compared as a whole, left to right), the command word and its arguments,
// and the fixed texts of `help` and `version`.
#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::app {

// Edge lengths that `--size` accepts, in pixels.
inline constexpr uint64_t kProbeSizeMin = 32;
inline constexpr uint64_t kProbeSizeMax = 128;

struct CliOptions {
    std::filesystem::path config_path;
    bool start_hidden = false;
    bool force = false;
    std::optional<unsigned> probe_size;
    std::optional<std::string> command;  // set by -h/--help and -V/--version
    std::vector<std::string> positionals;

    // The command word: `command`, else the first positional, else "gui".
    std::string command_word() const;
    // The positionals from the second on (the first is dropped in every case).
    std::vector<std::string> command_args() const;

    bool operator==(const CliOptions&) const = default;
};

// Reads the arguments (the program's own path not included). The parse
// starts from `default_config` as the configuration path. Every argument
// must be UTF-8.
Result<CliOptions> parse_command_line(std::span<const std::string> args,
                                      const std::filesystem::path& default_config);

// A probe size: decimal digits with an optional leading "+", 32 to 128;
// nothing for any other text.
std::optional<unsigned> parse_probe_size(std::string_view text);

// The fourteen lines of `help`, joined by line feeds, without the final one.
std::string_view help_text();

// "vestrel " and the project's version: "vestrel 0.1.0"
std::string_view version_text();

}  // namespace vestrel::app
