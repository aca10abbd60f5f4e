/*
 * Runs one blocking request through libcurl's easy interface and sorts the result into one of the
 * exchange outcomes. perform_exchange checks the headers first, then sets up a handle and blocks
 * in curl_easy_perform while on_header and on_body fill a Reception on its stack. Afterwards it
 * weighs libcurl's result code against what the Reception saw, since a transfer can fail after a
 * usable status has arrived. The Reception, the header list and the request body are lent to
 * libcurl as bare pointers and must live until the transfer returns.
 */
#include "net/http_client.hpp"

#include "core/unicode.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

namespace vestrel::net {
namespace {

// Must run before the first curl_easy_init, which would otherwise do the global setup itself.
// Threads that arrive together wait in call_once until it is done.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The ranges are spelled out so that the locale plays no part. Bytes from 0x80 on fail, so a name
// with "ä" is refused.
bool is_token_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A name as it may be shown in a message: control bytes as \xNN.
std::string printable(std::string_view text) {
    std::string out;
    // Read as unsigned, or UTF-8 bytes would compare as negative and be escaped as control bytes.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02X}", c);
        else out += static_cast<char>(c);
    }
    return out;
}

bool has_header(const HttpExchange& request, std::string_view name) {
    for (const auto& [n, v] : request.headers) {
        if (equals_ascii_ci(n, name)) return true;
    }
    return false;
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What the callbacks gather during one exchange.
struct Reception {
    size_t limit = 0;
    std::string body;
    bool overflow = false;
    bool headers_done = false;  // the final answer's header block has ended
    // Code of the latest status line, interim ones included; 0 before the first.
    long status_seen = 0;
};

// A chunk that would pass the limit is dropped whole; a body of exactly the limit still fits.
// Returning less than was offered makes libcurl fail with a write error, which perform_exchange
// turns into an answer without a body.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<Reception*>(user);
    const size_t n = size * count;
    if (r->body.size() + n > r->limit) {
        r->overflow = true;
        return 0;  // ends the transfer
    }
    r->body.append(data, n);
    return n;
}

// libcurl calls this once per header line, status lines included, with text that is not
// null-terminated. After "HTTP/1.1 100 Continue" the blank line leaves headers_done false; after
// "HTTP/1.1 200 OK" it sets it.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<Reception*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        const size_t blank = line.find(' ');
        // In "HTTP/1.1 404 Not Found" the blank is at 8, so the three characters from 9 give 404.
        r->status_seen = blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
        r->headers_done = false;
    } else if (line == "\r\n" || line == "\n") {
        // An interim answer (100 Continue) is followed by the real one.
        if (r->status_seen >= 200) r->headers_done = true;
    }
    return size * count;
}

// libcurl calls this after applying its own TLS settings, so the default paths add to the store it
// has already filled.
CURLcode trust_default_paths(CURL*, void* ssl_ctx, void*) {
    SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ssl_ctx));
    return CURLE_OK;
}

// The header lines libcurl gets: ours in order ("Name;" sends an empty
// value), then the removal of libcurl's own additions we do not want.
std::unique_ptr<curl_slist, CurlDeleter> header_list(const HttpExchange& request, bool form_body_added) {
    curl_slist* list = nullptr;
    // curl_slist_append copies the text, so the temporary strings may go at once.
    auto add = [&](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
    for (const auto& [name, value] : request.headers) {
        // "Name:" with nothing after it would tell libcurl to leave the header out.
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    // For larger bodies libcurl may add "Expect: 100-continue" and wait for the server's go-ahead.
    // A caller's own Expect stays.
    if (!has_header(request, "Expect")) add("Expect:");
    // Setting post fields makes libcurl announce a form body, which would mislabel JSON or text.
    if (form_body_added && !has_header(request, "Content-Type")) add("Content-Type:");
    return std::unique_ptr<curl_slist, CurlDeleter>(list);
}

bool sends_empty_body(std::string_view method) {
    return method == "POST" || method == "PUT" || method == "PATCH";
}

}  // namespace

// The length check comes first, so one index serves both texts. Bytes outside A to Z must match
// exactly.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The name is checked first, so the message about the value can show it unescaped. CR and LF count
// as control characters here: either would break the header line.
std::optional<std::string> header_problem(const std::string& name, const std::string& value) {
    bool token = !name.empty();
    for (unsigned char c : name) token = token && is_token_char(c);
    if (!token) return fmt::format("„{}“ ist kein gültiger Header-Name", printable(name));
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            return fmt::format("der Wert des Headers „{}“ enthält ein Steuerzeichen", name);
        }
    }
    return std::nullopt;
}

ExchangeOutcome perform_exchange(const HttpExchange& request) {
    for (const auto& [name, value] : request.headers) {
        if (auto problem = header_problem(name, value)) return exchange::Invalid{*problem};
    }
    global_init();
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return exchange::Failed{"HTTP-Client ließ sich nicht anlegen"};
    CURL* h = handle.get();
    char error[CURL_ERROR_SIZE] = {0};
    Reception reception;
    reception.limit = request.body_limit;

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    // Keeps libcurl from using signals for its timeouts, which does not suit a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Following redirects is not switched on, so a 302 comes back as an answer with that status.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Covers the whole transfer, name lookup and connecting included. libcurl takes 0 as no limit.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
    curl_easy_setopt(h, CURLOPT_USERAGENT, "vestrel");
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, trust_default_paths);  // OpenSSL builds only
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Replaces just the method word; the post fields below decide whether a body goes out.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    bool form_body_added = false;
    if (request.body) {
        // The explicit size lets a body hold null bytes. libcurl does not copy the data.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        form_body_added = true;
    } else if (sends_empty_body(request.method)) {
        // Content-Length: 0, so that servers do not ask for a length.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
        form_body_added = true;
    }
    auto headers = header_list(request, form_body_added);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reception);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &reception);

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // A 200 whose body passes the limit ends with a write error, yet headers_done is set, so the
    // caller gets status 200 and an empty body. A timeout in mid-body ends the same way.
    if (rc == CURLE_OK || (reception.headers_done && status >= 200)) {
        // Past the header block every failure only costs the body.
        const bool body_ok = rc == CURLE_OK && !reception.overflow && unicode::valid_utf8(reception.body);
        return exchange::Answer{static_cast<uint16_t>(status), body_ok ? std::move(reception.body) : std::string()};
    }
    // The client's texts can quote what the server sent.
    const std::string text = unicode::outside_text(error[0] != '\0' ? std::string_view(error) : curl_easy_strerror(rc),
                                                   unicode::kOutsideMessageChars);
    long sent = 0;  // bytes of the request that went out
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent);
    switch (rc) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            // After the request went out: an answer without a status line
            // ("HTTP/0.9"), not a request the client refused.
            if (sent > 0) return exchange::Unreadable{};
            return exchange::Invalid{text};
        case CURLE_WEIRD_SERVER_REPLY: return exchange::Unreadable{};
        case CURLE_URL_MALFORMAT: return exchange::Invalid{text};
        // Reached when time ran out before the final header block ended.
        case CURLE_OPERATION_TIMEDOUT: return exchange::Timeout{};
        default: return exchange::Failed{text};
    }
}

}  // namespace vestrel::net
