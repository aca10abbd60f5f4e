// The `http` action (`run_http_action`: method and address checks, query and
// content type, the answer summed up for the key and the log) and the one
// blocking request helper of the services (`http_json_request`), with their
// text helpers `percent_encode` and `take_chars`.
//
// Both create a fresh client per call, block for up to their time limit and
// touch no shared state: run them on a job thread, never on the engine task.
#pragma once

#include "config/records.hpp"
#include "core/error.hpp"
#include "vocab/engine_events.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::net {

inline constexpr std::chrono::milliseconds kHttpActionTimeLimit{10'000};
inline constexpr size_t kActionBodyLimit = 65'536;  // bytes read of an action's answer
inline constexpr size_t kJsonBodyLimit = 1'048'576;  // bytes read by http_json_request
inline constexpr size_t kExcerptLength = 120;       // characters of the answer in the log

// An answer: its status code and its body, empty when the body was longer
// than the limit, not UTF-8 or not readable.
struct HttpAnswer {
    uint16_t status = 0;
    std::string body;
    bool operator==(const HttpAnswer&) const = default;
};

// Every byte but ASCII letters, digits and "-", ".", "_", "~" as "%XX"
// (upper-case hexadecimal): a blank is %20, "/" %2F, "ä" %C3%A4.
std::string percent_encode(std::string_view text);

// The first n characters (code points) of the text; all of it when shorter.
std::string take_chars(std::string_view text, size_t n);

// The action's final address from the trimmed one: the query pairs with a
// name appended with "?" or "&", each side percent-encoded, before a "#" and
// its rest, which stay as written.
std::string http_action_address(std::string_view address, const std::vector<config::Pair>& query);

// The Content-Type the action adds: none without a body or when a header is
// named "content-type" (ASCII case ignored, name untrimmed); else
// "application/json" when the body's first non-blank character is "{" or
// "[", otherwise "text/plain; charset=utf-8".
std::optional<std::string> automatic_content_type(const std::optional<std::string>& body,
                                                  const std::vector<config::Pair>& headers);

// The answer's words joined by single blanks, cut to 120 characters, its
// control characters replaced.
std::string answer_excerpt(std::string_view body);

// The address as a log may show it: a password in the address's user part
// is replaced by "***".
std::string redact_address(std::string_view address);

// The `http` action. Short texts: "Fehler", "Timeout" or the status code;
// success for status codes below 400. Log texts:
//   "unbekannte HTTP-Methode „{}“", "die URL muss mit http:// oder https:// anfangen",
//   "Anfrage ungültig: {}", "{} {}: Antwort nicht lesbar" (what came back is
//   no HTTP), "{} {}: keine Antwort nach 10 s", "{} {}: {}",
//   "{} {} → {}: {}" / "{} {} → {}" (method, address, status, excerpt).
engine::JobResult run_http_action(std::string_view method, std::string_view url,
                                  const std::vector<config::Pair>& query,
                                  const std::vector<config::Pair>& headers,
                                  const std::optional<std::string>& body,
                                  std::chrono::milliseconds time_limit = kHttpActionTimeLimit);

// One request without body, method, address and headers sent as given.
// Errors: "Anfrage ungültig: {}", "Antwort nicht lesbar", "keine Antwort
// (Timeout)", or the client's text. A status code is never an error.
Result<HttpAnswer> http_json_request(std::string_view method, std::string_view url,
                                     const std::vector<config::Pair>& headers,
                                     std::chrono::milliseconds time_limit);

}  // namespace vestrel::net
