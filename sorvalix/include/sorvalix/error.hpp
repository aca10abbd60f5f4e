// The device library's error type SorvalixError with its eleven variants, and
// the two outside errors it can carry: the HID access layer's HidLayerError
// and the image codec's ImageCodecError.
//
// Text forms: display() is what messages show; debug() is the variant name,
// for HidError and ImageError followed by the inner error's debug text in
// parentheses, and debug(true) the same written over several lines. The
// display text of a SorvalixError is its plain debug text.
#pragma once

#include "sorvalix/result.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace sorvalix {

// An error value of the HID access layer, with the layer's own text.
struct HidLayerError {
    std::string message;

    std::string display() const { return message; }
    std::string debug(bool alternate = false) const;
    bool operator==(const HidLayerError&) const = default;
};

// An error value of the image codec.
struct ImageCodecError {
    enum class Kind : uint8_t {
        Io,           // the file cannot be opened or read
        Unsupported,  // no image format, or one the codec does not read
        Decoding,     // damaged or unreadable image data
        Encoding,     // the encoder failed
        Limits,       // the picture exceeds the codec's limits
        Parameter,    // an unusable argument, such as an empty picture
    };
    Kind kind;
    std::string message;

    std::string display() const { return message; }
    std::string debug(bool alternate = false) const;
    bool operator==(const ImageCodecError&) const = default;
};

std::string_view kind_name(ImageCodecError::Kind kind);

class SorvalixError {
public:
    // The variants in their fixed order.
    enum class Kind : uint8_t {
        WatcherAlreadyInitialized,
        DeviceNotFoundError,
        InvalidDeviceError,
        HidError,
        ImageError,
        PoisonError,
        NoScreen,
        InvalidKeyIndex,
        UnrecognizedPID,
        UnsupportedOperation,
        BadData,
    };

    // A variant without payload; HidError and ImageError are made by hid()
    // and image().
    explicit SorvalixError(Kind kind);
    static SorvalixError hid(HidLayerError inner);
    static SorvalixError image(ImageCodecError inner);

    Kind kind() const { return kind_; }
    // The HID layer's error of a HidError, else nullptr.
    const HidLayerError* hid_error() const { return std::get_if<HidLayerError>(&payload_); }
    // The codec's error of an ImageError, else nullptr.
    const ImageCodecError* image_error() const { return std::get_if<ImageCodecError>(&payload_); }

    std::string display() const { return debug(false); }
    std::string debug(bool alternate = false) const;

    bool operator==(const SorvalixError&) const = default;

private:
    Kind kind_;
    std::variant<std::monostate, HidLayerError, ImageCodecError> payload_;
};

std::string_view variant_name(SorvalixError::Kind kind);

using Status = Result<void, SorvalixError>;

// Text in double quotes with quotes, backslashes and control characters
// escaped, the way the debug texts show texts.
std::string debug_quoted(std::string_view text);

}  // namespace sorvalix

// Every format gives the display text: "{:#}" and any other flags, such as a
// width, are ignored.
template <>
struct fmt::formatter<sorvalix::SorvalixError> {
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        while (it != ctx.end() && *it != '}') ++it;
        return it;
    }
    template <class Ctx>
    auto format(const sorvalix::SorvalixError& e, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "{}", e.display());
    }
};
