/*
 * Checks parse_ws_url against two tables: accepted addresses with the complete WsUrl they must
 * give, and refused ones with the exact German error text. Rewording a message therefore means
 * changing its row here too.
 */
#include "net/ws_session.hpp"

#include <gtest/gtest.h>

namespace vestrel::net {
namespace {

// The last field of the expected WsUrl is true where the address itself names a port, and false
// where 80 or 443 was filled in from the scheme.
struct UrlCase {
    const char* text;
    WsUrl url;
};

TEST(WsUrl, ReadsSchemeHostPortAndTarget) {
    const UrlCase cases[] = {
        {"ws://127.0.0.1:4455", {false, "127.0.0.1", 4455, "/", true}},
        {"ws://obs.local", {false, "obs.local", 80, "/", false}},
        {"wss://ha.example:8123/api/websocket", {true, "ha.example", 8123, "/api/websocket", true}},
        {"wss://ha.example/api/websocket", {true, "ha.example", 443, "/api/websocket", false}},
        {"ws://[::1]:8123/x?y=1#frag", {false, "::1", 8123, "/x?y=1", true}},
        {"ws://host?a=b", {false, "host", 80, "/?a=b", false}},
    };
    for (const auto& c : cases) {
        auto url = parse_ws_url(c.text);
        ASSERT_TRUE(url.ok()) << c.text << ": " << url.error().outer();
        EXPECT_EQ(*url, c.url) << c.text;
    }
}

// 0 and 65536 lie just outside the valid port range. "a:1:2" is split at its first colon, which
// leaves "1:2" as the port text. A line break must be refused, since the target becomes part of an
// HTTP request line.
TEST(WsUrl, RefusesWhatItCannotConnectTo) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://host", "die Adresse muss mit ws:// oder wss:// beginnen"},
        {"WS://host", "die Adresse muss mit ws:// oder wss:// beginnen"},
        {"ws://:4455", "in der Adresse fehlt der Rechnername"},
        {"ws://host:0", "ungültiger Port „0“ in der Adresse"},
        {"ws://host:65536", "ungültiger Port „65536“ in der Adresse"},
        {"ws://host:44a", "ungültiger Port „44a“ in der Adresse"},
        {"ws://host:", "ungültiger Port „“ in der Adresse"},
        {"ws://a:1:2", "ungültiger Port „1:2“ in der Adresse"},
        {"ws://ho st:1", "die Adresse enthält Leer- oder Steuerzeichen"},
        {"ws://host/\r\nX: y", "die Adresse enthält Leer- oder Steuerzeichen"},
        {"ws://user:secret@host", "Benutzername und Passwort in der Adresse werden nicht unterstützt"},
        {"ws://[::1", "die IPv6-Adresse ist nicht mit „]“ geschlossen"},
    };
    for (const auto& [text, error] : cases) {
        auto url = parse_ws_url(text);
        ASSERT_FALSE(url.ok()) << text;
        EXPECT_EQ(url.error().outer(), error) << text;
    }
}

}  // namespace
}  // namespace vestrel::net
