#include "rendezvous-client/byte_stream.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace zanur::rendezvous_client {

namespace beast = boost::beast;

struct ByteStream::Layer {
    virtual ~Layer() = default;
    virtual executor_type executor() = 0;
    virtual void read_some(const MutableBuffers& b, IoHandler handler) = 0;
    virtual void write_some(const ConstBuffers& b, IoHandler handler) = 0;
    virtual void teardown(beast::role_type role, DoneHandler handler) = 0;
    virtual void close() = 0;
};

// The erased handlers keep the executor of the operation above them, but Asio 1.81's erased
// executor cannot be asked for a non-blocking post, which the TCP and TLS operations need when
// they complete at once. Each handler is bound to the stream's own executor instead: the one
// every operation of the WebSocket above runs on.
template <class S>
struct ByteStream::LayerOf final : ByteStream::Layer {
    explicit LayerOf(S s) : stream(std::move(s)) {}

    executor_type executor() override { return stream.get_executor(); }
    void read_some(const MutableBuffers& b, IoHandler handler) override {
        stream.async_read_some(b, on_stream(std::move(handler)));
    }
    void write_some(const ConstBuffers& b, IoHandler handler) override {
        stream.async_write_some(b, on_stream(std::move(handler)));
    }
    void teardown(beast::role_type role, DoneHandler handler) override {
        using beast::websocket::async_teardown;
        async_teardown(role, stream, on_stream(std::move(handler)));
    }
    void close() override {
        boost::system::error_code ignored;
        beast::get_lowest_layer(stream).socket().close(ignored);
    }

    template <class H>
    auto on_stream(H handler) {
        return boost::asio::bind_executor(stream.get_executor(), std::move(handler));
    }

    S stream;
};

ByteStream ByteStream::plain(beast::tcp_stream stream) {
    return ByteStream(std::make_unique<LayerOf<beast::tcp_stream>>(std::move(stream)));
}

ByteStream ByteStream::tls(TlsStream stream) {
    return ByteStream(std::make_unique<LayerOf<TlsStream>>(std::move(stream)));
}

ByteStream::ByteStream(std::unique_ptr<Layer> layer) : layer_(std::move(layer)) {}
ByteStream::ByteStream(ByteStream&&) noexcept = default;
ByteStream& ByteStream::operator=(ByteStream&&) noexcept = default;
ByteStream::~ByteStream() = default;

ByteStream::executor_type ByteStream::get_executor() const { return layer_->executor(); }
void ByteStream::close() { layer_->close(); }
void ByteStream::read_some(const MutableBuffers& b, IoHandler handler) { layer_->read_some(b, std::move(handler)); }
void ByteStream::write_some(const ConstBuffers& b, IoHandler handler) { layer_->write_some(b, std::move(handler)); }
void ByteStream::teardown(beast::role_type role, DoneHandler handler) { layer_->teardown(role, std::move(handler)); }

}  // namespace zanur::rendezvous_client
