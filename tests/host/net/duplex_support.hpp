// An in-memory duplex byte stream: the host side is a ByteTransport on the runtime, the other
// side a blocking test controller that speaks the session protocol from the wire layout.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "host/net/byte_transport.hpp"
#include "vexo/channel/records.hpp"
#include "vexo/channel/sas.hpp"
#include "vexo/channel/wire.hpp"

namespace zanur::test {

struct DuplexState;

// The controller's end: blocking, every read bounded in time.
class DuplexEnd {
public:
    explicit DuplexEnd(std::shared_ptr<DuplexState> st) : st_(std::move(st)) {}
    void send(const std::vector<std::uint8_t>& bytes);
    void close();  // the host reads the end of the stream
    // Bytes from the host: at least one, or none when it ended the stream or `limit` passed.
    std::optional<std::vector<std::uint8_t>> read(std::chrono::milliseconds limit);
    bool host_closed(std::chrono::milliseconds limit);  // waits for the end of the stream

private:
    std::shared_ptr<DuplexState> st_;
};

std::pair<std::unique_ptr<host::net::ByteTransport>, DuplexEnd> make_duplex(const boost::asio::any_io_executor& ex);

// A carrier that passes every call on to `inner`: a test's own carrier derives from it and
// changes only what it watches or holds back.
class ForwardingTransport : public host::net::ByteTransport {
public:
    explicit ForwardingTransport(std::unique_ptr<host::net::ByteTransport> inner) : inner_(std::move(inner)) {}

    boost::asio::awaitable<Result<std::size_t, host::net::TransportError>> read_some(std::span<std::uint8_t> out) override {
        return inner_->read_some(out);
    }
    boost::asio::awaitable<Result<std::size_t, host::net::TransportError>> write_some(
        std::span<const std::uint8_t> bytes) override {
        return inner_->write_some(bytes);
    }
    boost::asio::awaitable<Result<std::size_t, host::net::TransportError>> write_list(
        std::span<const std::span<const std::uint8_t>> buffers) override {
        return inner_->write_list(buffers);
    }
    bool supports_write_list() const override { return inner_->supports_write_list(); }
    boost::asio::awaitable<Result<void, host::net::TransportError>> flush() override { return inner_->flush(); }
    boost::asio::awaitable<Result<void, host::net::TransportError>> shutdown() override { return inner_->shutdown(); }
    void abort_reads() override { inner_->abort_reads(); }
    void peer_authenticated() override { inner_->peer_authenticated(); }
    bool peer_left() override { return inner_->peer_left(); }
    int hangup_handle() override { return inner_->hangup_handle(); }
    bool ends_in_band() const override { return inner_->ends_in_band(); }

private:
    std::unique_ptr<host::net::ByteTransport> inner_;
};

// A controller over a DuplexEnd.
class TestController {
public:
    explicit TestController(DuplexEnd end, std::uint8_t seed = 0x31);

    std::vector<std::uint8_t> client_hello;  // [1][ephemeral public][nonce]
    vexo::channel::Nonce nonce{};

    void send_frame(std::uint8_t type, const std::vector<std::uint8_t>& payload);
    void send_raw(const std::vector<std::uint8_t>& bytes) { end_.send(bytes); }
    // The next frame, or none on the end of the stream or after `limit`.
    std::optional<vexo::channel::Frame> read_frame(std::chrono::milliseconds limit = std::chrono::seconds(5));

    // Sends the hello and checks the ServerHello; false when something else came.
    bool handshake(std::optional<vexo::channel::Frame>* other = nullptr);
    void authenticate(const std::string& password, const std::string& name = "");
    void send_sealed(std::uint8_t code, const std::vector<std::uint8_t>& body);
    // The next sealed message as [code][body], or none.
    std::optional<std::vector<std::uint8_t>> recv_sealed(std::chrono::milliseconds limit = std::chrono::seconds(5));
    vexo::channel::SasCode sas() const { return vexo::channel::sas::derive(transcript_); }
    bool host_closed(std::chrono::milliseconds limit = std::chrono::seconds(5)) { return end_.host_closed(limit); }
    void close() { end_.close(); }
    // The server proof expected for `password` after `authenticate`.
    bool server_proof_matches(const std::vector<std::uint8_t>& proof) const;

private:
    DuplexEnd end_;
    vexo::channel::FrameReader reader_;
    vexo::channel::SecretKey ephemeral_;
    vexo::channel::Digest transcript_{};
    vexo::channel::ChannelKeys keys_;
    std::array<std::uint8_t, 16> salt_{};
    std::uint32_t iterations_ = 0;
    vexo::channel::SecretKey password_key_;
    vexo::channel::SecretKey client_proof_;
};

}  // namespace zanur::test
