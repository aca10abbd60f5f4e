// For the translation units that include Beast only (the WebSocket client
// and the test peers): the byte stream under a WebSocket, a TCP socket with
// or without TLS behind one type, so that Beast's WebSocket code is compiled
// once for both. Nothing else includes this header.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/role.hpp>

#include <optional>
#include <vector>

namespace vestrel::net::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Strand = asio::strand<asio::io_context::executor_type>;

// The byte stream under the WebSocket: a TCP socket, with or without TLS.
// Hiding the difference behind type-erased handlers lets the WebSocket code
// be compiled once for both.
class Transport {
public:
    using executor_type = asio::any_io_executor;
    using Handler = asio::any_completion_handler<void(error_code, size_t)>;

    Transport(Strand strand, ssl::context* tls) : socket_(strand) {
        if (tls) tls_.emplace(socket_, *tls);
    }

    executor_type get_executor() { return socket_.get_executor(); }
    tcp::socket& next_layer() { return socket_; }
    ssl::stream<tcp::socket&>* tls() { return tls_ ? &*tls_ : nullptr; }

    void close() {
        error_code ignored;
        socket_.close(ignored);
    }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(error_code, size_t)>(
            [this](Handler handler, const MutableBuffers& b) {
                read_some(*asio::buffer_sequence_begin(b), std::move(handler));
            },
            token, buffers);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(error_code, size_t)>(
            [this](Handler handler, const ConstBuffers& b) {
                std::vector<asio::const_buffer> list(asio::buffer_sequence_begin(b), asio::buffer_sequence_end(b));
                write_some(std::move(list), std::move(handler));
            },
            token, buffers);
    }

private:
    void read_some(asio::mutable_buffer buffer, Handler handler);
    void write_some(std::vector<asio::const_buffer> buffers, Handler handler);

    tcp::socket socket_;
    std::optional<ssl::stream<tcp::socket&>> tls_;
    std::vector<char> flat_;  // TLS writes one record per call: small pieces are joined first
};

inline void Transport::read_some(asio::mutable_buffer buffer, Handler handler) {
    if (tls_) return tls_->async_read_some(buffer, std::move(handler));
    socket_.async_read_some(buffer, std::move(handler));
}

inline void Transport::write_some(std::vector<asio::const_buffer> buffers, Handler handler) {
    if (!tls_) return socket_.async_write_some(buffers, std::move(handler));
    constexpr size_t kJoinLimit = 64 * 1024;
    if (buffers.size() > 1 && asio::buffer_size(buffers) <= kJoinLimit) {
        flat_.resize(asio::buffer_size(buffers));
        asio::buffer_copy(asio::buffer(flat_), buffers);
        return tls_->async_write_some(asio::buffer(flat_), std::move(handler));
    }
    asio::const_buffer first = buffers.empty() ? asio::const_buffer() : buffers.front();
    tls_->async_write_some(first, std::move(handler));
}

// The WebSocket's closing step on our transport: drop the connection.
inline void teardown(beast::role_type, Transport& transport, error_code& ec) {
    transport.close();
    ec = {};
}

template <class Handler>
void async_teardown(beast::role_type, Transport& transport, Handler&& handler) {
    transport.close();
    asio::post(transport.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), error_code{}));
}

}  // namespace vestrel::net::detail
