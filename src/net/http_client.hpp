// The blocking HTTP exchange under the `http` action, the status probe and
// the GitLab calls, on libcurl: a fresh handle per exchange, only http and
// https, one overall time limit, 4xx and 5xx delivered as answers, the body
// kept up to a byte limit. TLS checks the peer and its host name against the
// system's store and OpenSSL's default paths (SSL_CERT_FILE, SSL_CERT_DIR).
//
// Header names must be HTTP tokens and values must hold no control
// characters (tab aside); a request that breaks this is never sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vestrel::net {

struct HttpExchange {
    std::string method;  // sent as written
    std::string url;     // a fragment is not sent
    std::vector<std::pair<std::string, std::string>> headers;  // in order, never merged
    std::optional<std::string> body;  // sent with every method when present
    std::chrono::milliseconds time_limit{10'000};
    size_t body_limit = 65'536;  // bytes
};

namespace exchange {
// The server answered. `body` is empty when it was longer than the limit,
// not UTF-8, or could not be read to its end.
struct Answer {
    uint16_t status = 0;
    std::string body;
    bool operator==(const Answer&) const = default;
};
// The request could not be built (address, header name or value).
struct Invalid { std::string text; bool operator==(const Invalid&) const = default; };
// The request went out and what came back is no HTTP answer.
struct Unreadable { bool operator==(const Unreadable&) const = default; };
// No answer within the time limit.
struct Timeout { bool operator==(const Timeout&) const = default; };
// Any other failure before an answer, with the client's text (control
// characters replaced, cut to kOutsideMessageChars characters).
struct Failed { std::string text; bool operator==(const Failed&) const = default; };
}  // namespace exchange

using ExchangeOutcome =
    std::variant<exchange::Answer, exchange::Invalid, exchange::Unreadable, exchange::Timeout, exchange::Failed>;

ExchangeOutcome perform_exchange(const HttpExchange& request);

// Equal but for the case of ASCII letters (header names).
bool equals_ascii_ci(std::string_view a, std::string_view b);

// Why a header cannot be sent, or none when it can.
std::optional<std::string> header_problem(const std::string& name, const std::string& value);

}  // namespace vestrel::net
