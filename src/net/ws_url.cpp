#include "net/ws_session.hpp"

#include <fmt/format.h>

#include <charconv>
#include <system_error>

namespace vestrel::net {

namespace {

bool has_blank_or_control(std::string_view s) {
    // Bytes are read as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be negative
    // and count as control characters.
    for (unsigned char c : s)
        if (c <= 0x20 || c == 0x7f) return true;
    return false;
}

Result<uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses "80a", where from_chars stops after 80. Leading zeros pass within five
    // characters, so "00080" gives 80.
    if (text.empty() || text.size() > 5 || ec != std::errc() || end != text.data() + text.size() ||
        value == 0 || value > 65535)
        return fail(fmt::format("ungültiger Port „{}“ in der Adresse", text));
    return static_cast<uint16_t>(value);
}

// Splits "host", "host:port", "[v6]" or "[v6]:port".
Result<WsUrl> parse_authority(std::string_view authority, WsUrl url) {
    std::string_view host = authority;
    std::optional<std::string_view> port;
    if (authority.starts_with('[')) {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return fail("die IPv6-Adresse ist nicht mit „]“ geschlossen");
        host = authority.substr(1, close - 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return fail("nach der IPv6-Adresse darf nur der Port folgen");
            port = rest.substr(1);
        }
    } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return fail("in der Adresse fehlt der Rechnername");
    url.host = std::string(host);
    if (port) {
        VTRY(url.port, parse_port(*port));
        url.explicit_port = true;
    }
    return url;
}

}  // namespace

Result<WsUrl> parse_ws_url(std::string_view text) {
    WsUrl url;
    if (text.starts_with("wss://")) {
        url.tls = true;
        url.port = 443;
        text.remove_prefix(6);
    } else if (text.starts_with("ws://")) {
        url.port = 80;
        text.remove_prefix(5);
    } else {
        return fail("die Adresse muss mit ws:// oder wss:// beginnen");
    }
    if (has_blank_or_control(text)) return fail("die Adresse enthält Leer- oder Steuerzeichen");
    size_t end = text.find_first_of("/?#");
    std::string_view authority = text.substr(0, end);
    std::string_view rest = end == std::string_view::npos ? std::string_view() : text.substr(end);
    // Only the authority is searched, so an @ in the path or query is accepted.
    if (authority.find('@') != std::string_view::npos)
        return fail("Benutzername und Passwort in der Adresse werden nicht unterstützt");
    VTRY(url, parse_authority(authority, std::move(url)));
    rest = rest.substr(0, rest.find('#'));
    url.target = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
    return url;
}

}  // namespace vestrel::net
