// The test tree's only translation unit that includes Beast.
#include "ws_peer.hpp"

#include "net/ws_transport.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

namespace vestrel::net::testing {

namespace {

using namespace vestrel::net::detail;
namespace websocket = beast::websocket;
namespace http = beast::http;
// Makes each awaited operation return its error code in a tuple instead of throwing, so the
// coroutines below can end quietly when a peer goes away.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// One queued action of a connection: data is used by Text and Binary, code only by Close.
struct Outgoing {
    enum Kind { Text, Binary, Close, Drop } kind;
    std::string data;
    uint16_t code = 0;
};

}  // namespace

struct Connection;


// The state behind WsPeer. The connections, the silent sockets and next_id are touched only on the
// thread that runs io and need no lock; what tests read directly from their own thread is atomic
// or guarded by sni_mutex.
struct WsPeer::Impl : std::enable_shared_from_this<WsPeer::Impl> {
    explicit Impl(PeerOptions o, PeerHandlers h) : options(std::move(o)), handlers(std::move(h)), acceptor(io) {}

    asio::io_context io;  // first: destroyed last
    PeerOptions options;
    PeerHandlers handlers;
    std::optional<ssl::context> tls;
    tcp::acceptor acceptor;
    // Weak, because a connection is kept alive by its own coroutines. An entry exists from the
    // completed WebSocket handshake until the read loop ends.
    std::map<int, std::weak_ptr<Connection>> connections;
    // Holding the sockets keeps them open; if they were released, the client would see a closed
    // connection instead of silence.
    std::vector<std::shared_ptr<tcp::socket>> silent;  // accepted, never answered
    std::atomic<int> accepted{0};
    std::atomic<int> opened{0};
    mutable std::mutex sni_mutex;
    std::string server_name;
    int next_id = 1;
    std::thread thread;

    asio::awaitable<void> accept_loop();
};

// One client. serve() reads from it, while the PeerConnection calls only queue work for
// write_loop(), so a handler can send without waiting. Both coroutines run on the strand of ws.
struct Connection : PeerConnection, std::enable_shared_from_this<Connection> {
    Connection(WsPeer::Impl& peer, int id)
        : peer(peer), id_(id), ws(asio::make_strand(peer.io), peer.tls ? &*peer.tls : nullptr) {}

    int id() const override { return id_; }
    void send(std::string text) override { queue({Outgoing::Text, std::move(text)}); }
    void send_binary(std::string bytes) override { queue({Outgoing::Binary, std::move(bytes)}); }
    void close(uint16_t code) override { queue({Outgoing::Close, {}, code}); }
    void drop() override { queue({Outgoing::Drop, {}}); }

    // Starts a write loop only when none is running, since a Beast stream allows one write at a
    // time. If on_open calls send, send and close, the first call starts the loop and the other
    // two only lengthen the outbox, so they go out in that order. The flag is set before the
    // spawn, so a call made before the loop first runs does not start a second one. There is no
    // lock: call it on the peer's thread.
    void queue(Outgoing out) {
        outbox.push_back(std::move(out));
        if (writing) return;
        writing = true;
        asio::co_spawn(ws.get_executor(), write_loop(shared_from_this()), asio::detached);
    }

    // Static with a shared_ptr parameter: the coroutine frame owns the connection, which therefore
    // outlives every suspension.
    static asio::awaitable<void> write_loop(std::shared_ptr<Connection> self) {
        while (!self->outbox.empty()) {
            // Moved into the coroutine frame, because async_write needs the bytes to stay in place
            // until it completes.
            Outgoing out = std::move(self->outbox.front());
            self->outbox.pop_front();
            // Messages queued before the drop have been written by now; those queued after it are
            // discarded below.
            if (out.kind == Outgoing::Drop) {
                self->ws.next_layer().close();
                break;
            }
            error_code ec;
            if (out.kind == Outgoing::Close) {
                std::tie(ec) = co_await self->ws.async_close(websocket::close_reason(out.code), kAwait);
            } else {
                self->ws.text(out.kind == Outgoing::Text);
                std::tie(ec, std::ignore) = co_await self->ws.async_write(asio::buffer(out.data), kAwait);
            }
            if (ec) break;
        }
        // Reached with entries left over only after a drop or a failed write. Resetting the flag
        // lets a later queue() start a new loop.
        self->outbox.clear();
        self->writing = false;
    }

    // Runs one connection from start to end: TLS handshake if configured, HTTP request, WebSocket
    // handshake, then reading until an error. A failure before the WebSocket handshake is complete
    // returns without counting the connection as opened or calling a handler.
    static asio::awaitable<void> serve(std::shared_ptr<Connection> self) {
        auto& peer = self->peer;
        if (peer.tls) {
            auto [ec] = co_await self->ws.next_layer().tls()->async_handshake(ssl::stream_base::server, kAwait);
            if (ec) co_return;
        }
        beast::flat_buffer buffer;
        http::request<http::empty_body> request;
        // The request is read here rather than by async_accept, so its target can be checked
        // before the upgrade is answered.
        auto [rec, n] = co_await http::async_read(self->ws.next_layer(), buffer, request, kAwait);
        if (rec) co_return;
        // The whole target is compared, query included: with path "/", a request for "/?a=b" gets
        // the 404.
        if (request.target() != peer.options.path || !websocket::is_upgrade(request)) {
            http::response<http::string_body> refusal{http::status::not_found, request.version()};
            refusal.body() = "not here";
            refusal.prepare_payload();
            co_await http::async_write(self->ws.next_layer(), refusal, kAwait);
            self->ws.next_layer().close();
            co_return;
        }
        auto [aec] = co_await self->ws.async_accept(request, kAwait);
        if (aec) co_return;
        // Counting, registering and on_open follow each other without a suspension. A test that
        // sees opened() rise and then calls each() therefore finds the connection, unless it has
        // ended since.
        ++peer.opened;
        peer.connections[self->id_] = self;
        if (peer.handlers.on_open) peer.handlers.on_open(*self);
        beast::flat_buffer message;
        for (;;) {
            auto [ec, bytes] = co_await self->ws.async_read(message, kAwait);
            if (ec) break;
            std::string text = beast::buffers_to_string(message.data());
            // async_read appends to the buffer; without this, the next message would arrive with
            // the previous one in front of it.
            message.consume(message.size());
            // Binary messages are read and discarded.
            if (self->ws.got_text() && peer.handlers.on_text) peer.handlers.on_text(*self, std::move(text));
        }
        peer.connections.erase(self->id_);
    }

    WsPeer::Impl& peer;
    int id_;
    websocket::stream<Transport> ws;
    std::deque<Outgoing> outbox;
    bool writing = false;
};

// Accepts until an error, such as the destructor closing the acceptor. With upgrade off, it only
// stores the socket and never starts serve().
asio::awaitable<void> WsPeer::Impl::accept_loop() {
    for (;;) {
        if (!options.upgrade) {
            auto socket = std::make_shared<tcp::socket>(io);
            auto [ec] = co_await acceptor.async_accept(*socket, kAwait);
            if (ec) co_return;
            ++accepted;
            silent.push_back(socket);
            continue;
        }
        auto connection = std::make_shared<Connection>(*this, next_id++);
        // Two layers down, below the WebSocket stream and the Transport, lies the TCP socket that
        // accept fills.
        auto [ec] = co_await acceptor.async_accept(connection->ws.next_layer().next_layer(), kAwait);
        if (ec) co_return;
        ++accepted;
        // Spawned rather than awaited, so a slow handshake does not hold up the next client.
        asio::co_spawn(connection->ws.get_executor(), Connection::serve(connection), asio::detached);
    }
}

namespace {

// Notes the name the client asked for in its TLS hello.
int record_server_name(SSL* ssl, int*, void* arg) {
    auto* impl = static_cast<WsPeer::Impl*>(arg);
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    std::lock_guard lock(impl->sni_mutex);
    // OpenSSL returns null when the client sent no name; the empty text then also replaces the
    // name from an earlier handshake.
    impl->server_name = name ? name : "";
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace

// TLS is set up before the first accept, and the socket is listening before the constructor
// returns, so port() is valid and clients can connect at once. A certificate or key that does not
// load throws before the thread exists.
WsPeer::WsPeer(PeerOptions options, PeerHandlers handlers)
    : impl_(std::make_shared<Impl>(std::move(options), std::move(handlers))) {
    auto& impl = *impl_;
    if (impl.options.tls) {
        impl.tls.emplace(ssl::context::tls_server);
        impl.tls->use_certificate_chain_file(impl.options.cert_file.string());
        impl.tls->use_private_key_file(impl.options.key_file.string(), ssl::context::pem);
        SSL_CTX_set_tlsext_servername_callback(impl.tls->native_handle(), &record_server_name);
        SSL_CTX_set_tlsext_servername_arg(impl.tls->native_handle(), &impl);
    }
    // Port 0 lets the system pick a free port, which port() reads back.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl.acceptor.open(endpoint.protocol());
    impl.acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl.acceptor.bind(endpoint);
    impl.acceptor.listen();
    // Spawned before run(), which would return at once if it had no work.
    asio::co_spawn(impl.io, impl.accept_loop(), asio::detached);
    impl.thread = std::thread([&impl] { impl.io.run(); });
}

// The sockets belong to the peer's thread, so they are closed there. After the join no handler
// runs any more, and the objects a test's handlers refer to may go.
WsPeer::~WsPeer() {
    auto& impl = *impl_;
    asio::post(impl.io, [&impl] {
        error_code ignored;
        impl.acceptor.close(ignored);
        for (auto& [id, weak] : impl.connections)
            if (auto c = weak.lock()) c->ws.next_layer().close();
        for (auto& socket : impl.silent) socket->close(ignored);
        impl.io.stop();
    });
    impl.thread.join();
}

uint16_t WsPeer::port() const { return impl_->acceptor.local_endpoint().port(); }

// Blocks until fn has run for all registered connections, which makes capturing by reference
// sound. Do not call it from a handler: the peer's thread would wait for itself.
void WsPeer::each(std::function<void(PeerConnection&)> fn) {
    std::promise<void> done;
    asio::post(impl_->io, [&] {
        for (auto& [id, weak] : impl_->connections)
            if (auto c = weak.lock()) fn(*c);
        done.set_value();
    });
    done.get_future().wait();
}

int WsPeer::accepted() const { return impl_->accepted.load(); }
int WsPeer::opened() const { return impl_->opened.load(); }

std::string WsPeer::server_name() const {
    std::lock_guard lock(impl_->sni_mutex);
    return impl_->server_name;
}

}  // namespace vestrel::net::testing
