/*
 * Provides the real counterparts that network tests talk to: temporary folders, certificates made
 * with the openssl tool, a scripted HTTP or HTTPS server, a mosquitto broker run as a child
 * process and an MQTT subscriber. A test makes a TempDir first, then certificates in it, then the
 * servers that read those files. The servers listen on loopback at ports chosen by the kernel.
 * Results that arrive on other threads or in log files are awaited with a time limit, and setup
 * that fails throws, so a test does not go on with half an environment.
 */
#include "peer_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

// Handed to posix_spawn so that the broker inherits the test's environment. POSIX leaves the
// declaration to the program.
extern char** environ;

namespace vestrel::test {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- basics

TempDir::TempDir() {
    // mkdtemp replaces the six X in place, which is why it gets the string's writable buffer and
    // path_ is set only afterwards.
    std::string pattern = (fs::temp_directory_path() / "vestrel-net-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // mkdtemp creates the folder for its owner alone. Others need to read and enter it because the
    // broker may run as a different user.
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
}

TempDir::~TempDir() {
    // The overload with an error code does not throw, which a destructor must not do.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content) const {
    // Replaces any earlier content. The stream closes on return, so a program started next finds
    // the whole file.
    std::ofstream out(file(name), std::ios::binary);
    out << content;
}

std::string TempDir::read(const std::string& name) const {
    // A missing file reads as an empty string, just like an empty one, so callers can poll a log
    // before it exists.
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<uint16_t> free_ports(size_t n) {
    // All sockets stay bound until every port is known, so the ports differ.
    std::vector<int> fds;
    // Port 0 lets the kernel choose, and getsockname then tells which port it was. The sockets are
    // closed before the return because the caller's server has to bind the ports itself.
    std::vector<uint16_t> ports;
    for (size_t i = 0; i < n; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        fds.push_back(fd);
        ports.push_back(ntohs(addr.sin_port));
    }
    for (const int fd : fds) ::close(fd);
    return ports;
}

uint16_t free_port() { return free_ports(1)[0]; }

size_t occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    // The steady clock keeps the limit right even if the system time is changed during the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the limit catches a condition met during the final sleep, and makes sure
    // it is tested at least once when the limit is zero.
    return condition();
}

namespace {

void run_or_throw(const std::string& command) {
    // The command goes through the shell with its output discarded, so the exception names only
    // the command. File names are inserted without quotes and must not contain blanks.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A CA (key and self-signed certificate) in the folder under `name`.
void make_ca(const TempDir& dir, const std::string& name) {
    // -nodes leaves the key without a passphrase, as nobody is there to type one. Without CA:TRUE
    // and keyCertSign, clients would not accept certificates signed with it.
    run_or_throw("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                 " -subj '/CN=Vestrel Test " + name + "' -addext basicConstraints=critical,CA:TRUE"
                 " -addext keyUsage=critical,keyCertSign,cRLSign"
                 " -keyout " + dir.file(name + ".key") + " -out " + dir.file(name + ".crt"));
}

// A server certificate for `san`, signed by the CA `ca`.
void make_server(const TempDir& dir, const std::string& ca, const std::string& name, const std::string& san) {
    // The extensions go into a file because openssl x509 -req does not take them from the request
    // by default. Clients check the host against subjectAltName.
    dir.write(name + ".ext", "subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\n"
                             "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    run_or_throw("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" + name +
                 "' -keyout " + dir.file(name + ".key") + " -out " + dir.file(name + ".csr"));
    // Needs the CA's key and certificate, so make_ca must have run for `ca`. -CAcreateserial
    // creates the CA's serial number file if there is none.
    run_or_throw("openssl x509 -req -days 2 -in " + dir.file(name + ".csr") + " -CA " + dir.file(ca + ".crt") +
                 " -CAkey " + dir.file(ca + ".key") + " -CAcreateserial -extfile " + dir.file(name + ".ext") +
                 " -out " + dir.file(name + ".crt"));
    // Readable for everyone, so that a broker running as another user can load the key.
    fs::permissions(dir.file(name + ".key"), fs::perms::owner_read | fs::perms::owner_write |
                                                 fs::perms::group_read | fs::perms::others_read);
}

}  // namespace

// Each bad certificate has one defect only, so a test knows which check refused it: "wrong-name"
// has the trusted CA but a foreign host name, and "rogue" has the right names but a CA that is not
// in ca.crt.
TestCerts make_test_certs(const TempDir& dir) {
    make_ca(dir, "ca");
    make_ca(dir, "rogue-ca");
    make_server(dir, "ca", "server", "IP:127.0.0.1,DNS:localhost");
    make_server(dir, "ca", "wrong-name", "DNS:elsewhere.invalid");
    make_server(dir, "rogue-ca", "rogue", "IP:127.0.0.1,DNS:localhost");
    return TestCerts{dir.file("ca.crt"),         dir.file("server.crt"), dir.file("server.key"),
                     dir.file("wrong-name.crt"), dir.file("wrong-name.key"), dir.file("rogue.crt"),
                     dir.file("rogue.key")};
}

TrustCa::TrustCa(const std::string& ca_file) {
    // OpenSSL reads this variable when a context loads its default CA file, so the object must
    // exist before the client sets up TLS. The variable holds for the whole process. old_ stays
    // empty if it was not set, so the destructor can tell unset from set to an empty text.
    if (const char* old = std::getenv("SSL_CERT_FILE")) old_ = old;
    ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
}

TrustCa::~TrustCa() {
    if (old_) ::setenv("SSL_CERT_FILE", old_->c_str(), 1);
    else ::unsetenv("SSL_CERT_FILE");
}

// ---------------------------------------------------------------- HTTP peer

namespace {

bool same_ci(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The cast is needed because tolower is undefined for negative char values, which bytes
        // above 127 can be.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Reads and writes one accepted connection, with or without TLS.
struct Stream {
    // Owns the socket and the TLS session and frees them at the end of the scope, so a Stream is
    // passed by reference and never copied.
    int fd = -1;
    SSL* ssl = nullptr;
    ~Stream() {
        if (ssl) {
            // Tells the client that the data ends here, which has to happen while the socket is
            // still open.
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        if (fd >= 0) ::close(fd);
    }
    // Both branches give a positive byte count, or zero or less at the end or on an error, so
    // callers need one test for either kind of connection.
    long read(char* buf, size_t n) { return ssl ? SSL_read(ssl, buf, static_cast<int>(n)) : ::recv(fd, buf, n, 0); }
    void write_all(const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            // A call may take only part of the data, so the rest is offered again from `done`. If
            // the client has gone, the remainder is dropped silently.
            const long n = ssl ? SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done))
                               : ::send(fd, data.data() + done, data.size() - done, 0);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
};

std::optional<RecordedRequest> read_request(Stream& stream) {
    std::string data;
    char buf[16384];
    size_t header_end = std::string::npos;
    // Searches all the data again after each read, so a blank line split over two reads is found.
    // A connection that ends before it gives no request.
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
        const long n = stream.read(buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        data.append(buf, static_cast<size_t>(n));
    }
    RecordedRequest request;
    std::istringstream head(data.substr(0, header_end));
    std::string line;
    std::getline(head, line);
    // Splits at blanks: "GET /a HTTP/1.1" gives the method "GET" and the target "/a", and the
    // version is left unread.
    std::istringstream first(line);
    first >> request.method >> request.target;
    size_t length = 0;
    while (std::getline(head, line)) {
        // getline cuts at the line feed and leaves the carriage return. The last header has none,
        // because the head was cut just before it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // Name, order and repeats are kept as sent, so a test can check the exact spelling.
        request.headers.emplace_back(line.substr(0, colon), value);
        if (same_ci(line.substr(0, colon), "Content-Length")) length = std::stoul(value);
    }
    // The read that finished the head may already hold part of the body. For "GET / HTTP/1.1" and
    // a blank line, header_end is 14 and the body starts at 18, past the four characters of the
    // separator.
    request.body = data.substr(header_end + 4);
    while (request.body.size() < length) {
        const long n = stream.read(buf, sizeof buf);
        // A client that stops early still gives a request, with the shorter body.
        if (n <= 0) break;
        request.body.append(buf, static_cast<size_t>(n));
    }
    return request;
}

std::string reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    // The first match wins if a header was sent more than once.
    for (const auto& [n, v] : headers) {
        if (same_ci(n, name)) return v;
    }
    return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
    std::vector<std::string> names;
    for (const auto& [n, v] : headers) names.push_back(n);
    return names;
}

struct HttpPeer::Impl {
    // The listener and the TLS context are set before the acceptor starts and freed after all
    // threads have ended, so they are read without the mutex. The mutex guards stop, requests,
    // script and workers, and changed announces a new request or the stop.
    int listener = -1;
    SSL_CTX* ctx = nullptr;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stop = false;
    std::vector<RecordedRequest> requests;
    std::function<ScriptedReply(const RecordedRequest&)> script;
    std::vector<std::thread> workers;
    std::thread acceptor;

    void accept_loop() {
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (stop) return;
            }
            pollfd p{listener, POLLIN, 0};
            // Waiting in steps of 20 ms lets the loop return to the stop flag when no client
            // comes.
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard lock(mutex);
            // Each connection has its own thread, so a stalled reply does not hold up other
            // clients. Finished threads stay in the list until the destructor joins them.
            workers.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Handles one request and then closes the connection. Each return ends the Stream, which
    // closes the socket.
    void serve(int fd) {
        Stream stream;
        stream.fd = fd;
        if (ctx) {
            stream.ssl = SSL_new(ctx);
            SSL_set_fd(stream.ssl, fd);
            // A failed handshake, for instance with a client that rejects the certificate, leaves
            // no recorded request. The error queue belongs to the thread and is emptied before it
            // ends.
            if (SSL_accept(stream.ssl) <= 0) {
                ERR_clear_error();
                return;
            }
        }
        auto request = read_request(stream);
        if (!request) return;
        ScriptedReply reply;
        {
            // The script runs under the mutex, so calls come one at a time and it may keep state
            // of its own without a lock. It must not call the peer's requests, answer or
            // wait_for_requests, which would lock the same mutex again. Without a script the
            // default ScriptedReply is sent.
            std::lock_guard lock(mutex);
            requests.push_back(*request);
            if (script) reply = script(*request);
        }
        changed.notify_all();
        if (reply.stall.count() > 0) {
            std::unique_lock lock(mutex);
            // Sleeps for the stall time unless the destructor sets stop, in which case the client
            // gets no reply. Wakeups for new requests do not shorten it, since the predicate looks
            // at stop alone.
            if (changed.wait_for(lock, reply.stall, [&] { return stop; })) return;
        }
        // Sent exactly as given, without a status line or headers, so a test can answer with
        // malformed HTTP. The other reply fields are then ignored.
        if (reply.raw_bytes) {
            stream.write_all(*reply.raw_bytes);
            return;
        }
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) + "\r\n";
        for (const auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
        // Length and Connection are added to every built reply, so a script should not set them
        // itself.
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
        out += reply.body;
        stream.write_all(out);
    }
};

HttpPeer::HttpPeer(std::optional<Tls> tls) : impl_(std::make_unique<Impl>()) {
    ::signal(SIGPIPE, SIG_IGN);
    // SIGPIPE is ignored for the whole process from here on, so writing to a client that has hung
    // up returns an error instead of ending the test program.
    if (tls) {
        impl_->ctx = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(impl_->ctx, tls->cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(impl_->ctx, tls->key.c_str(), SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("test certificate not usable");
        }
    }
    impl_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(impl_->listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, so the kernel picks one when the socket is bound, and port_ is read back
    // below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listener, 16) != 0) {
        throw std::runtime_error("HTTP peer cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, as the thread uses the listener and the context. Clients can connect as soon
    // as the constructor returns, because the socket is already listening.
    impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

HttpPeer::~HttpPeer() {
    {
        // Set under the mutex so that a stalled worker cannot miss it between testing stop and
        // going to sleep.
        std::lock_guard lock(impl_->mutex);
        impl_->stop = true;
    }
    impl_->changed.notify_all();
    // The acceptor ends first, so no worker can be added once the list is taken over.
    impl_->acceptor.join();
    // The threads are moved out under the lock but joined without it, because workers need the
    // mutex to finish.
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(impl_->mutex);
        workers.swap(impl_->workers);
    }
    for (auto& w : workers) w.join();
    ::close(impl_->listener);
    if (impl_->ctx) SSL_CTX_free(impl_->ctx);
}

std::string HttpPeer::base() const {
    return std::string(impl_->ctx ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void HttpPeer::answer(std::function<ScriptedReply(const RecordedRequest&)> script) {
    // Applies to requests that arrive from now on. One that has already run its script keeps its
    // reply, even if it is still stalled.
    std::lock_guard lock(impl_->mutex);
    impl_->script = std::move(script);
}

std::vector<RecordedRequest> HttpPeer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

bool HttpPeer::wait_for_requests(size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    // Counts all requests since the peer started, not since this call. A request counts before its
    // reply is sent, so the client may still be waiting when this returns true.
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->requests.size() >= n; });
}

// ---------------------------------------------------------------- broker

MosquittoBroker::MosquittoBroker(const TempDir& dir, const TestCerts& certs)
    : dir_(dir) {
    // Taken in one call so that they differ. They are written to the configuration once and stay
    // the same when the broker is restarted.
    const std::vector<uint16_t> ports = free_ports(4);
    anonymous_ = ports[0];
    password_ = ports[1];
    tls_ = ports[2];
    misnamed_ = ports[3];
    run_or_throw("mosquitto_passwd -b -c " + dir.file("passwd") + " alice geheim-42");
    fs::permissions(dir.file("passwd"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::others_read);
    std::ostringstream conf;
    // With per_listener_settings, the lines on anonymous access and the password file apply only
    // to the listener above them. Otherwise the password port could not differ from the others.
    // Without persistence, a restarted broker has forgotten retained messages and sessions.
    conf << "per_listener_settings true\n"
         << "persistence false\n"
         << "log_dest file " << dir.file("broker.log") << "\n"
         << "log_type all\n"
         << "log_timestamp false\n"
         << "connection_messages true\n"
         << "listener " << anonymous_ << " 127.0.0.1\nallow_anonymous true\n"
         << "listener " << password_ << " 127.0.0.1\nallow_anonymous false\npassword_file " << dir.file("passwd")
         << "\n"
         << "listener " << tls_ << " 127.0.0.1\nallow_anonymous true\ncafile " << certs.ca << "\ncertfile "
         << certs.server_cert << "\nkeyfile " << certs.server_key << "\n"
         << "listener " << misnamed_ << " 127.0.0.1\nallow_anonymous true\ncafile " << certs.ca << "\ncertfile "
         << certs.wrong_name_cert << "\nkeyfile " << certs.wrong_name_key << "\n";
    dir.write("mosquitto.conf", conf.str());
    // The broker may write as its own user; the log is flushed line by line.
    dir.write("broker.log", "");
    fs::permissions(dir.file("broker.log"), fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                                fs::perms::others_exec));
    start();
}

MosquittoBroker::~MosquittoBroker() { stop(); }

void MosquittoBroker::start() {
    // A second start while the broker runs does nothing.
    if (pid_ > 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = dir_.file("broker.out");
    // Standard output goes to broker.out first, then standard error is made a copy of it. In the
    // other order, errors would go to the test's own output. Appending keeps the text of earlier
    // runs.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::string conf = dir_.file("mosquitto.conf");
    // The broker the build found (Debian's /usr/sbin, Homebrew's sbin).
    std::vector<char*> argv = {const_cast<char*>(VESTREL_MOSQUITTO_BROKER), const_cast<char*>("-c"),
                               const_cast<char*>(conf.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and leaves no process behind to wait for.
    if (rc != 0) throw std::runtime_error("mosquitto does not start");
    pid_ = pid;
    const size_t runs = count_in_log(" running");
    if (!eventually([&] { return count_in_log(" running") > runs; }, 10s)) {
        throw std::runtime_error("mosquitto did not come up:\n" + this->log() + dir_.read("broker.out"));
    }
}

void MosquittoBroker::stop() {
    // Makes stop harmless after kill or an earlier stop, and in the destructor.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);  // a stalled broker ends too
    // Waits until the process is gone, so its ports can be bound again by the next start.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

void MosquittoBroker::stall() {
    // A stopped broker keeps its sockets, so the kernel still takes connections and data while
    // nobody answers.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGSTOP);
    // WUNTRACED makes the wait return when the process has stopped, so the stall is in effect once
    // this method returns.
    int status = 0;
    ::waitpid(pid_, &status, WUNTRACED);
}

void MosquittoBroker::resume() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    // Waits for the report that the process runs again, which WCONTINUED asks for.
    int status = 0;
    ::waitpid(pid_, &status, WCONTINUED);
}

void MosquittoBroker::kill() {
    // SIGKILL gives the broker no chance to say goodbye to its clients, unlike stop, and it works
    // on a stalled broker too. The leading :: in the calls is needed because this method hides the
    // system function of the same name.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string MosquittoBroker::log() const { return dir_.read("broker.log"); }

bool MosquittoBroker::wait_for_log(const std::string& needle, std::chrono::milliseconds limit) const {
    // Reads the whole log each time, so a line from before the call also matches. Use count_in_log
    // to wait for a repeat.
    return eventually([&] { return log().find(needle) != std::string::npos; }, limit);
}

size_t MosquittoBroker::count_in_log(const std::string& needle) const { return occurrences(log(), needle); }

std::string mqtt_key_config(uint16_t port, const std::string& server_lines) {
    std::ostringstream toml;
    // server_lines stands before [keys.1] because a TOML key belongs to the last table header
    // above it, which is the server's. The action names "Haus" and so must match the name given
    // there.
    toml << "[saver]\nafter_minutes = 0\noff_when_locked = false\n"
         << "[[mqtt.servers]]\nname = \"Haus\"\nhost = \"127.0.0.1\"\nport = " << port << "\n"
         << server_lines << "\n"
         << "[keys.1]\nlabel = \"Licht\"\n"
         << "action = { type = \"mqtt\", server = \"Haus\", topic = \"vestrel/licht\", message = \"an\", qos = 1 }\n";
    return toml.str();
}

// ---------------------------------------------------------------- subscriber

struct MqttSubscriber::State {
    // Shared between the test's thread and the library's network thread. The mutex guards messages
    // and subscribed is atomic, while topic is set before that thread starts and not changed
    // afterwards.
    struct mosquitto* mosq = nullptr;
    std::string topic;
    mutable std::mutex mutex;
    std::vector<ReceivedMessage> messages;
    std::atomic<bool> subscribed{false};
};

namespace {

void on_message(struct mosquitto*, void* user, const struct mosquitto_message* m) {
    auto* state = static_cast<MqttSubscriber::State*>(user);
    std::lock_guard lock(state->mutex);
    // The payload is copied by its length, since it may contain zero bytes, and the library frees
    // the message after the callback.
    state->messages.push_back(ReceivedMessage{m->topic, std::string(static_cast<const char*>(m->payload),
                                                                    static_cast<size_t>(m->payloadlen)),
                                              m->qos, m->retain});
}

void on_subscriber_connect(struct mosquitto* mosq, void* user, int rc) {
    auto* state = static_cast<MqttSubscriber::State*>(user);
    // Subscribing has to wait for the broker's acceptance. Doing it in this callback also renews
    // the subscription after a reconnect, which a clean session needs. With QoS 1, a message
    // published at QoS 2 arrives as 1.
    if (rc == 0) mosquitto_subscribe(mosq, nullptr, state->topic.c_str(), 1);
}

void on_subscribe(struct mosquitto*, void* user, int, int, const int*) {
    static_cast<MqttSubscriber::State*>(user)->subscribed = true;
}

}  // namespace

MqttSubscriber::MqttSubscriber(uint16_t port, const std::string& topic) : state_(std::make_shared<State>()) {
    mosquitto_lib_init();
    state_->topic = topic;
    // Without an id the library makes one up, which it allows only for a clean session. The State
    // pointer comes back as `user` in each callback, so the object must outlive the client.
    state_->mosq = mosquitto_new(nullptr, true, state_.get());
    mosquitto_int_option(state_->mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // The callbacks are set before connecting, so the first answer from the broker is not lost.
    mosquitto_connect_callback_set(state_->mosq, on_subscriber_connect);
    mosquitto_subscribe_callback_set(state_->mosq, on_subscribe);
    mosquitto_message_callback_set(state_->mosq, on_message);
    if (mosquitto_connect(state_->mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
        throw std::runtime_error("subscriber cannot connect");
    }
    mosquitto_loop_start(state_->mosq);
    // Returns only after the broker has answered the subscription, so a message published right
    // after construction is received.
    if (!eventually([&] { return state_->subscribed.load(); })) throw std::runtime_error("subscription failed");
}

MqttSubscriber::~MqttSubscriber() {
    // Disconnecting first lets the network thread finish by itself, and loop_stop then joins it.
    // Only after that may the client be destroyed, as no callback can run any more.
    mosquitto_disconnect(state_->mosq);
    mosquitto_loop_stop(state_->mosq, false);
    mosquitto_destroy(state_->mosq);
}

std::vector<ReceivedMessage> MqttSubscriber::messages() const {
    std::lock_guard lock(state_->mutex);
    return state_->messages;
}

bool MqttSubscriber::wait_for_messages(size_t n, std::chrono::milliseconds limit) const {
    // Counts everything received since construction, so pass the total, not the number of new
    // messages.
    return eventually([&] { return messages().size() >= n; }, limit);
}

}  // namespace vestrel::test
