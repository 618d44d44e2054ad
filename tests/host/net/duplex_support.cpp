#include "host/net/duplex_support.hpp"

#include "common/bytes.hpp"
#include "common/waker.hpp"
#include "vexo/channel/crypto.hpp"
#include "vexo/channel/curve.hpp"
#include "vexo/channel/labels.hpp"

namespace zanur::test {

struct DuplexState {
    std::mutex mutex;
    std::condition_variable changed;  // for the controller's thread
    std::deque<std::uint8_t> to_host, to_controller;
    bool controller_closed = false;  // the host reads the end after what is queued
    bool host_closed = false;
    WakeHandle host_waker;
};

namespace {

class HostSide final : public host::net::ByteTransport {
public:
    HostSide(std::shared_ptr<DuplexState> st, const boost::asio::any_io_executor& ex) : st_(std::move(st)), waker_(ex) {}
    ~HostSide() override { end(); }

    boost::asio::awaitable<Result<std::size_t, host::net::TransportError>> read_some(std::span<std::uint8_t> out) override {
        for (;;) {
            {
                std::lock_guard g(st_->mutex);
                st_->host_waker = waker_.handle();
                if (!st_->to_host.empty()) {
                    std::size_t n = 0;
                    while (n < out.size() && !st_->to_host.empty()) {
                        out[n++] = st_->to_host.front();
                        st_->to_host.pop_front();
                    }
                    co_return n;
                }
                if (st_->controller_closed) co_return std::size_t{0};
                if (reads_aborted_)
                    co_return err(host::net::TransportError{std::make_error_code(std::errc::operation_canceled)});
            }
            co_await waker_.wait();
        }
    }
    boost::asio::awaitable<Result<std::size_t, host::net::TransportError>> write_some(
        std::span<const std::uint8_t> bytes) override {
        {
            std::lock_guard g(st_->mutex);
            if (st_->host_closed) co_return err(host::net::TransportError{std::make_error_code(std::errc::broken_pipe)});
            st_->to_controller.insert(st_->to_controller.end(), bytes.begin(), bytes.end());
        }
        st_->changed.notify_all();
        co_return bytes.size();
    }
    boost::asio::awaitable<Result<std::size_t, host::net::TransportError>> write_list(
        std::span<const std::span<const std::uint8_t>> buffers) override {
        std::size_t n = 0;
        for (auto b : buffers) n += (co_await write_some(b)).value_or(0);
        co_return n;
    }
    bool supports_write_list() const override { return true; }
    void abort_reads() override {
        {
            std::lock_guard g(st_->mutex);
            reads_aborted_ = true;
        }
        waker_.notify();
    }
    boost::asio::awaitable<Result<void, host::net::TransportError>> flush() override {
        co_return Result<void, host::net::TransportError>{};
    }
    boost::asio::awaitable<Result<void, host::net::TransportError>> shutdown() override {
        end();
        co_return Result<void, host::net::TransportError>{};
    }

private:
    void end() {
        {
            std::lock_guard g(st_->mutex);
            st_->host_closed = true;
        }
        st_->changed.notify_all();
    }
    std::shared_ptr<DuplexState> st_;
    Waker waker_;
    bool reads_aborted_ = false;  // under st_->mutex
};

}  // namespace

void DuplexEnd::send(const std::vector<std::uint8_t>& bytes) {
    WakeHandle w;
    {
        std::lock_guard g(st_->mutex);
        st_->to_host.insert(st_->to_host.end(), bytes.begin(), bytes.end());
        w = st_->host_waker;
    }
    w.notify();
}

void DuplexEnd::close() {
    WakeHandle w;
    {
        std::lock_guard g(st_->mutex);
        st_->controller_closed = true;
        w = st_->host_waker;
    }
    w.notify();
}

std::optional<std::vector<std::uint8_t>> DuplexEnd::read(std::chrono::milliseconds limit) {
    std::unique_lock lk(st_->mutex);
    st_->changed.wait_for(lk, limit, [&] { return !st_->to_controller.empty() || st_->host_closed; });
    if (st_->to_controller.empty()) return std::nullopt;
    std::vector<std::uint8_t> out(st_->to_controller.begin(), st_->to_controller.end());
    st_->to_controller.clear();
    return out;
}

bool DuplexEnd::host_closed(std::chrono::milliseconds limit) {
    std::unique_lock lk(st_->mutex);
    return st_->changed.wait_for(lk, limit, [&] { return st_->host_closed && st_->to_controller.empty(); });
}

std::pair<std::unique_ptr<host::net::ByteTransport>, DuplexEnd> make_duplex(const boost::asio::any_io_executor& ex) {
    auto st = std::make_shared<DuplexState>();
    return {std::make_unique<HostSide>(st, ex), DuplexEnd(st)};
}

TestController::TestController(DuplexEnd end, std::uint8_t seed) : end_(std::move(end)) {
    for (std::size_t i = 0; i < 32; ++i) {
        ephemeral_[i] = static_cast<std::uint8_t>(seed + i);
        nonce[i] = static_cast<std::uint8_t>(seed * 3 + i);
    }
    const auto pub = vexo::channel::x25519_public(ephemeral_);
    client_hello.push_back(1);
    client_hello.insert(client_hello.end(), pub.begin(), pub.end());
    client_hello.insert(client_hello.end(), nonce.begin(), nonce.end());
    reader_.max_payload = vexo::channel::max_payload_after_auth;
}

void TestController::send_frame(std::uint8_t type, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> frame;
    (void)vexo::channel::encode_frame(type, payload, frame);
    end_.send(frame);
}

std::optional<vexo::channel::Frame> TestController::read_frame(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto f = vexo::channel::decode_frame(reader_);
        if (!f) return std::nullopt;
        if (*f) return std::move(**f);
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return std::nullopt;
        auto bytes = end_.read(std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
        if (!bytes) return std::nullopt;
        reader_.append(*bytes);
    }
}

bool TestController::handshake(std::optional<vexo::channel::Frame>* other) {
    send_frame(1, client_hello);
    auto f = read_frame();
    if (f && f->type == 3) f = read_frame();  // a host-binding proof comes first when asked
    if (!f || f->type != 2 || f->payload.size() != 181) {
        if (other) *other = std::move(f);
        return false;
    }
    const auto& sh = f->payload;
    std::copy(sh.begin() + 65, sh.begin() + 81, salt_.begin());
    iterations_ = big_endian::get_u32(sh.data() + 81);
    transcript_ = vexo::channel::sha256_parts({client_hello, sh});
    auto shared = vexo::channel::x25519_shared(ephemeral_, ByteView(sh.data() + 1, 32));
    if (!shared) return false;
    keys_.send_key = vexo::channel::hkdf_sha256(*shared, transcript_, vexo::channel::bytes_of(vexo::channel::labels::key_controller_to_host));
    keys_.receive_key =
        vexo::channel::hkdf_sha256(*shared, transcript_, vexo::channel::bytes_of(vexo::channel::labels::key_host_to_controller));
    return true;
}

void TestController::authenticate(const std::string& password, const std::string& name) {
    password_key_ = vexo::channel::pbkdf2_hmac_sha256(vexo::channel::bytes_of(password), salt_, iterations_).value();
    client_proof_ =
        vexo::channel::hmac_sha256_parts(password_key_, {vexo::channel::bytes_of(vexo::channel::labels::client_proof), transcript_});
    std::vector<std::uint8_t> body{static_cast<std::uint8_t>(name.size())};
    body.insert(body.end(), name.begin(), name.end());
    body.insert(body.end(), client_proof_.span().begin(), client_proof_.span().end());
    send_sealed(1, body);
}

void TestController::send_sealed(std::uint8_t code, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> plain, frame;
    vexo::channel::push_message(code, body, plain);
    (void)vexo::channel::seal_record(keys_, plain, frame);
    end_.send(frame);
}

std::optional<std::vector<std::uint8_t>> TestController::recv_sealed(std::chrono::milliseconds limit) {
    auto f = read_frame(limit);
    if (!f || f->type != 0x10) return std::nullopt;
    auto plain = vexo::channel::open(keys_, f->payload);
    if (!plain) return std::nullopt;
    return std::move(plain).value();
}

bool TestController::server_proof_matches(const std::vector<std::uint8_t>& proof) const {
    const auto expected = vexo::channel::hmac_sha256_parts(
        password_key_, {vexo::channel::bytes_of(vexo::channel::labels::server_proof), transcript_, client_proof_});
    return expected.equals(proof);
}

}  // namespace zanur::test
