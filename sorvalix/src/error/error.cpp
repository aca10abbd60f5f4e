/*
 * Builds the library's error values and turns them into debug text, on one line or spread over
 * several. An error is a kind plus, for HID and image failures, a payload holding the inner error.
 * Its text starts with the kind's name and, if there is a payload, wraps the inner error's own
 * text in parentheses. The inner errors share one record layout and quote their messages, so
 * control characters cannot break it. The alternate flag is passed down unchanged, so outer and
 * inner text use the same layout.
 */
#include "sorvalix/error.hpp"

namespace sorvalix {

namespace {

// Indents every line of text by four blanks.
std::string indent(std::string_view text) {
    std::string out = "    ";
    for (char c : text) {
        out += c;
        // Indents after each line break, so text that is already indented moves four blanks deeper
        // as a whole. This is what makes nested records line up.
        if (c == '\n') out += "    ";
    }
    return out;
}

// A record with named fields in the one-line or the several-line layout.
std::string record(std::string_view name,
                   std::initializer_list<std::pair<std::string_view, std::string>> fields,
                   bool alternate) {
    std::string out(name);
    if (alternate) {
        out += " {\n";
        for (const auto& [field, value] : fields) {
            // The several-line layout puts a comma after every field, the last included; the
            // one-line layout below puts commas only between fields.
            out += indent(std::string(field) + ": " + value);
            out += ",\n";
        }
        out += "}";
        return out;
    }
    out += " { ";
    bool first = true;
    for (const auto& [field, value] : fields) {
        if (!first) out += ", ";
        first = false;
        out += std::string(field) + ": " + value;
    }
    out += " }";
    return out;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    // Read as unsigned so that UTF-8 bytes from 0x80 up pass through unchanged; as negative char
    // values they would count as below 0x20 and be escaped.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string HidLayerError::debug(bool alternate) const {
    return record("HidLayerError", {{"message", debug_quoted(message)}}, alternate);
}

std::string_view kind_name(ImageCodecError::Kind kind) {
    switch (kind) {
        case ImageCodecError::Kind::Io: return "Io";
        case ImageCodecError::Kind::Unsupported: return "Unsupported";
        case ImageCodecError::Kind::Decoding: return "Decoding";
        case ImageCodecError::Kind::Encoding: return "Encoding";
        case ImageCodecError::Kind::Limits: return "Limits";
        case ImageCodecError::Kind::Parameter: return "Parameter";
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new kind is not handled.
    return "Unknown";
}

std::string ImageCodecError::debug(bool alternate) const {
    return record("ImageCodecError",
                  {{"kind", std::string(kind_name(kind))}, {"message", debug_quoted(message)}},
                  alternate);
}

std::string_view variant_name(SorvalixError::Kind kind) {
    using K = SorvalixError::Kind;
    switch (kind) {
        case K::WatcherAlreadyInitialized: return "WatcherAlreadyInitialized";
        case K::DeviceNotFoundError: return "DeviceNotFoundError";
        case K::InvalidDeviceError: return "InvalidDeviceError";
        case K::HidError: return "HidError";
        case K::ImageError: return "ImageError";
        case K::PoisonError: return "PoisonError";
        case K::NoScreen: return "NoScreen";
        case K::InvalidKeyIndex: return "InvalidKeyIndex";
        case K::UnrecognizedPID: return "UnrecognizedPID";
        case K::UnsupportedOperation: return "UnsupportedOperation";
        case K::BadData: return "BadData";
    }
    return "Unknown";
}

SorvalixError::SorvalixError(Kind kind) : kind_(kind) {
    // The two variants with payload are made by hid() and image() only.
    assert(kind != Kind::HidError && kind != Kind::ImageError);
}

SorvalixError SorvalixError::hid(HidLayerError inner) {
    // The public constructor asserts against the kinds with payload, so a plain kind is passed
    // first and replaced together with setting the payload. image() does the same.
    SorvalixError e(Kind::DeviceNotFoundError);
    e.kind_ = Kind::HidError;
    e.payload_ = std::move(inner);
    return e;
}

SorvalixError SorvalixError::image(ImageCodecError inner) {
    SorvalixError e(Kind::DeviceNotFoundError);
    e.kind_ = Kind::ImageError;
    e.payload_ = std::move(inner);
    return e;
}

std::string SorvalixError::debug(bool alternate) const {
    std::string name(variant_name(kind_));
    std::string inner;
    if (const auto* h = hid_error()) inner = h->debug(alternate);
    else if (const auto* i = image_error()) inner = i->debug(alternate);
    else return name;
    // The inner text is indented once more here, so the fields of a nested record end up eight
    // blanks deep.
    if (alternate) return name + "(\n" + indent(inner) + ",\n)";
    return name + "(" + inner + ")";
}

}  // namespace sorvalix
