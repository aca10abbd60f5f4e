/*
 * Runs HTTP requests for configured actions and for callers that want the answer's body, both
 * through perform_exchange. run_http_action checks method and URL, builds the address, headers and
 * body, and turns each outcome into a JobResult with a short text and a log line.
 * http_json_request passes its arguments on as given and returns status and body, or an error
 * text. The log line shows the address only after redact_address and the body only as the excerpt
 * from answer_excerpt.
 */
#include "net/http.hpp"

#include "core/unicode.hpp"
#include "net/http_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace vestrel::net {
namespace {

constexpr std::array<std::string_view, 5> kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE"};
constexpr std::string_view kUnreadableAnswer = "Antwort nicht lesbar";

bool is_unreserved(unsigned char c) {
    // Plain ranges, unlike isalnum, do not depend on the locale, so bytes of non-ASCII characters
    // are never taken for letters.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// The first code point after leading white space, if any.
std::optional<char32_t> first_non_blank(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        auto cp = unicode::next_code_point(text, pos);
        if (cp && unicode::is_white_space(*cp)) continue;
        // A sequence that cannot be decoded counts as non-blank and comes back as U+FFFD, so an
        // empty result means an empty or all-blank text.
        return cp ? cp : std::optional<char32_t>(U'\uFFFD');
    }
    return std::nullopt;
}

// "10 s" for whole seconds, else milliseconds.
std::string duration_text(std::chrono::milliseconds limit) {
    // 10000 ms gives "10 s", 1500 ms gives "1500 ms".
    if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
    return fmt::format("{} ms", limit.count());
}

engine::JobResult failure(std::string short_text, std::string log) {
    return engine::JobResult{std::move(short_text), std::move(log), false};
}

}  // namespace

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Goes byte by byte, and unsigned, since a negative char would index outside kHex. "ü" in
    // UTF-8 is C3 BC and becomes "%C3%BC"; a space becomes "%20", not "+".
    for (unsigned char c : text) {
        if (is_unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string take_chars(std::string_view text, size_t n) {
    size_t pos = 0;
    // Counts code points, not bytes, so the cut does not split a character: two characters of
    // "äbc" are three bytes. A shorter text comes back whole.
    for (size_t taken = 0; taken < n && pos < text.size(); ++taken) unicode::next_code_point(text, pos);
    return std::string(text.substr(0, pos));
}

std::string http_action_address(std::string_view address, const std::vector<config::Pair>& query) {
    // The fragment is set aside and put back at the end, because a query has to stand before it:
    // "/a?x=1#top" with the pair q, "b c" becomes "/a?x=1&q=b%20c#top".
    const size_t hash = address.find('#');
    std::string out(address.substr(0, hash));
    for (const config::Pair& pair : query) {
        if (pair.name.empty()) continue;
        // Searched anew for each pair, because the first one may have just added the "?".
        out += out.find('?') == std::string::npos ? '?' : '&';
        out += percent_encode(pair.name);
        out += '=';
        out += percent_encode(pair.value);
    }
    if (hash != std::string_view::npos) out += address.substr(hash);
    return out;
}

std::optional<std::string> automatic_content_type(const std::optional<std::string>& body,
                                                  const std::vector<config::Pair>& headers) {
    if (!body || body->empty()) return std::nullopt;
    for (const config::Pair& h : headers) {
        // A content type among the given headers wins, however its letters are cased.
        if (equals_ascii_ci(h.name, "content-type")) return std::nullopt;
    }
    const auto first = first_non_blank(*body);
    // Only the first character that is not blank decides; the body is not parsed. A body of blanks
    // alone counts as plain text.
    if (first && (*first == U'{' || *first == U'[')) return std::string("application/json");
    return std::string("text/plain; charset=utf-8");
}

std::string answer_excerpt(std::string_view body) {
    std::string joined;
    std::string word;
    // Joins words by single spaces. As a space is written only before a further word, blanks at
    // either end vanish: " a", two line breaks and "b " give "a b".
    auto flush = [&] {
        if (word.empty()) return;
        if (!joined.empty()) joined += ' ';
        joined += word;
        word.clear();
    };
    size_t pos = 0;
    while (pos < body.size()) {
        const size_t start = pos;
        auto cp = unicode::next_code_point(body, pos);
        if (cp && unicode::is_white_space(*cp)) flush();
        else word.append(body.substr(start, pos - start));
    }
    flush();
    // White space is folded above; what steers a terminal is replaced here.
    return unicode::replace_control_characters(take_chars(joined, kExcerptLength));
}

std::string redact_address(std::string_view address) {
    const size_t scheme = address.find("://");
    if (scheme == std::string_view::npos) return std::string(address);
    const size_t start = scheme + 3;
    // The authority ends at the first "/", "?" or "#", so an "@" further on is not mistaken for
    // the end of the login. If none of them follows, min turns npos into the address's length.
    const size_t end = std::min(address.find_first_of("/?#", start), address.size());
    const std::string_view authority = address.substr(start, end - start);
    // The last "@" and the first ":" before it enclose the password, so one that itself contains
    // "@" or ":" is covered completely.
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(address);
    const size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::string(address);
    // Keeps everything up to and including the colon and goes on from the "@": "user:abc@host" is
    // shown as "user:***@host". A login without a colon is left as it is.
    return fmt::format("{}***{}", address.substr(0, start + colon + 1), address.substr(start + at));
}

engine::JobResult run_http_action(std::string_view method, std::string_view url,
                                  const std::vector<config::Pair>& query,
                                  const std::vector<config::Pair>& headers,
                                  const std::optional<std::string>& body, std::chrono::milliseconds time_limit) {
    // Blanks and case do not matter: " post " is sent as "POST".
    const std::string verb = unicode::to_upper(unicode::trim(method));
    if (std::find(kMethods.begin(), kMethods.end(), verb) == kMethods.end()) {
        return failure("Fehler", fmt::format("unbekannte HTTP-Methode „{}“", verb));
    }
    const std::string_view address = unicode::trim(url);
    if (!address.starts_with("http://") && !address.starts_with("https://")) {
        return failure("Fehler", "die URL muss mit http:// oder https:// anfangen");
    }
    HttpExchange request;
    request.method = verb;
    request.url = http_action_address(address, query);
    request.time_limit = time_limit;
    request.body_limit = kActionBodyLimit;
    if (auto type = automatic_content_type(body, headers)) request.headers.emplace_back("Content-Type", *type);
    for (const config::Pair& h : headers) {
        // Names are trimmed and blank ones skipped; values go out as given.
        const std::string_view name = unicode::trim(h.name);
        if (!name.empty()) request.headers.emplace_back(std::string(name), h.value);
    }
    // An empty body is treated as none, in line with automatic_content_type, which gives it no
    // type.
    if (body && !body->empty()) request.body = *body;

    // Only the log lines use this form; the request itself keeps the full address.
    const std::string shown = redact_address(request.url);
    const ExchangeOutcome outcome = perform_exchange(request);
    if (const auto* invalid = std::get_if<exchange::Invalid>(&outcome)) {
        return failure("Fehler", fmt::format("Anfrage ungültig: {}", invalid->text));
    }
    if (std::holds_alternative<exchange::Unreadable>(outcome)) {
        return failure("Fehler", fmt::format("{} {}: {}", verb, shown, kUnreadableAnswer));
    }
    if (std::holds_alternative<exchange::Timeout>(outcome)) {
        return failure("Timeout", fmt::format("{} {}: keine Antwort nach {}", verb, shown, duration_text(time_limit)));
    }
    if (const auto* failed = std::get_if<exchange::Failed>(&outcome)) {
        return failure("Fehler", fmt::format("{} {}: {}", verb, shown, failed->text));
    }
    // Answer is the one alternative left after the checks above. A new alternative needs its own
    // check before this line, or std::get throws.
    const auto& answer = std::get<exchange::Answer>(outcome);
    const std::string excerpt = answer_excerpt(answer.body);
    std::string log = excerpt.empty() ? fmt::format("{} {} → {}", verb, shown, answer.status)
                                      : fmt::format("{} {} → {}: {}", verb, shown, answer.status, excerpt);
    // The key shows the bare status. Anything below 400 counts as success, so 204 and 302 succeed
    // and 404 does not.
    return engine::JobResult{std::to_string(answer.status), std::move(log), answer.status < 400};
}

Result<HttpAnswer> http_json_request(std::string_view method, std::string_view url,
                                     const std::vector<config::Pair>& headers,
                                     std::chrono::milliseconds time_limit) {
    // Unlike run_http_action this neither trims nor checks method, URL or header names; the caller
    // must pass them ready for use.
    HttpExchange request;
    request.method = std::string(method);
    request.url = std::string(url);
    request.time_limit = time_limit;
    request.body_limit = kJsonBodyLimit;
    for (const config::Pair& h : headers) request.headers.emplace_back(h.name, h.value);
    const ExchangeOutcome outcome = perform_exchange(request);
    if (const auto* invalid = std::get_if<exchange::Invalid>(&outcome)) {
        return fail(fmt::format("Anfrage ungültig: {}", invalid->text));
    }
    if (std::holds_alternative<exchange::Unreadable>(outcome)) return fail(std::string(kUnreadableAnswer));
    if (std::holds_alternative<exchange::Timeout>(outcome)) return fail("keine Antwort (Timeout)");
    if (const auto* failed = std::get_if<exchange::Failed>(&outcome)) return fail(failed->text);
    const auto& answer = std::get<exchange::Answer>(outcome);
    // Every answer is a success here, whatever its status, and the body is not parsed; the caller
    // has to look at both.
    return HttpAnswer{answer.status, answer.body};
}

}  // namespace vestrel::net
