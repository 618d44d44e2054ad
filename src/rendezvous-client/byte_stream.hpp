// One stream type for plain TCP and for TLS over TCP, so that the WebSocket code above it is
// compiled once for both URL schemes. Each WebSocket stream type instantiates Beast's handshake,
// read, write and close operations, and under them TLS's operations once per completion handler
// type: about 40 s of processor time per stream type at -O2. Reads and writes go through one
// virtual call and an erased completion handler, nothing next to a network round trip.
//
//   websocket::stream<ByteStream> ws(ByteStream::plain(std::move(tcp)));
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/system/error_code.hpp>

namespace zanur::rendezvous_client {

class ByteStream {
public:
    using executor_type = boost::asio::any_io_executor;
    using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
    using DoneHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
    using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

    static ByteStream plain(boost::beast::tcp_stream stream);
    // `stream` has finished its TLS handshake.
    static ByteStream tls(TlsStream stream);

    ByteStream(ByteStream&&) noexcept;
    ByteStream& operator=(ByteStream&&) noexcept;
    ~ByteStream();

    executor_type get_executor() const;
    // Closes the TCP connection at once; pending operations end with an error.
    void close();

    // Up to eight buffers of a sequence, copied: a read or write may move fewer bytes than asked,
    // and the layers below see whole sequences (the TLS stream coalesces a frame's header and
    // payload into one record).
    template <class Buffer>
    struct Buffers {
        std::array<Buffer, 8> items;
        std::size_t count = 0;
        const Buffer* begin() const { return items.data(); }
        const Buffer* end() const { return items.data() + count; }
    };
    using MutableBuffers = Buffers<boost::asio::mutable_buffer>;
    using ConstBuffers = Buffers<boost::asio::const_buffer>;

    template <class Sequence, class Token>
    auto async_read_some(const Sequence& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& b) { read_some(b, IoHandler(std::move(handler))); }, token,
            copy_of<boost::asio::mutable_buffer>(buffers));
    }
    template <class Sequence, class Token>
    auto async_write_some(const Sequence& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& b) { write_some(b, IoHandler(std::move(handler))); }, token,
            copy_of<boost::asio::const_buffer>(buffers));
    }

    // The WebSocket's closing handshake ends the layers under it: TLS's close_notify, then TCP.
    template <class Handler>
    friend void async_teardown(boost::beast::role_type role, ByteStream& stream, Handler&& handler) {
        stream.teardown(role, DoneHandler(std::forward<Handler>(handler)));
    }
    // What the WebSocket does when its own time limit passes.
    friend void beast_close_socket(ByteStream& stream) { stream.close(); }

private:
    struct Layer;
    template <class S>
    struct LayerOf;
    explicit ByteStream(std::unique_ptr<Layer> layer);

    void read_some(const MutableBuffers& b, IoHandler handler);
    void write_some(const ConstBuffers& b, IoHandler handler);
    void teardown(boost::beast::role_type role, DoneHandler handler);

    template <class Buffer, class Sequence>
    static Buffers<Buffer> copy_of(const Sequence& buffers) {
        Buffers<Buffer> out;
        const auto end = boost::asio::buffer_sequence_end(buffers);
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != end && out.count < out.items.size(); ++it) {
            Buffer b(*it);
            if (b.size() != 0) out.items[out.count++] = b;
        }
        return out;
    }

    std::unique_ptr<Layer> layer_;
};

}  // namespace zanur::rendezvous_client
