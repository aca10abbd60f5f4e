// KeyFace: everything one display key shows — label, symbol or picture file,
// level bar and colours — and, with the label font, the only input of the key
// renderer. Faces are plain values compared field by field.
#pragma once

#include "config/records.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vestrel::render {

struct KeyFace {
    std::string label;                         // may be empty; line feeds start new lines
    std::optional<std::string> symbol;         // a name of the built-in symbol font
    std::optional<std::filesystem::path> icon; // a picture file shown instead of the symbol
    std::optional<float> level;                // nominally 0...1, shown as the level bar
    config::Rgb bg;
    config::Rgb fg;

    // A face with the given colours, label, symbol name and level, and no
    // picture file (the face builders' constructor).
    static KeyFace make(config::Rgb fg, config::Rgb bg, std::string label, std::string_view symbol,
                        std::optional<float> level);

    bool operator==(const KeyFace&) const = default;
};

}  // namespace vestrel::render
