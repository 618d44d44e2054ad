#include "host/session/frame_pump.hpp"

#include <mutex>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "common/waker.hpp"
#include "vexo/error.hpp"

namespace zanur::host::session {

namespace asio = boost::asio;

struct FramePump::State {
    explicit State(const asio::any_io_executor& ex) : executor(ex), own(ex) {}

    asio::any_io_executor executor;
    std::mutex mutex;
    std::optional<PumpItem> ready;
    bool asked = false;
    bool finished = false;  // the end or an error was handed over: nothing more comes
    std::size_t max_payload = vexo::channel::max_payload_before_auth;
    WakeHandle session;
    Waker own;  // wakes the pump when asked
    asio::cancellation_signal cancel;
    std::weak_ptr<net::ByteTransport> transport;
    bool stopped = false;
};

namespace {

constexpr std::size_t read_chunk = 65'536;
// Before the peer is authenticated its frames are small: a stranger's connection holds a buffer
// of this size, not of a whole read chunk (a host keeps a hundred strangers waiting for their
// proofs).
constexpr std::size_t stranger_read_chunk = 4'608;

// Hands `item` to the session and waits until it is asked for the next one.
void deliver(FramePump::State& st, PumpItem item) {
    WakeHandle w;
    {
        std::lock_guard g(st.mutex);
        st.ready.emplace(std::move(item));
        st.asked = false;
        w = st.session;
    }
    w.notify();
}

asio::awaitable<void> pump(std::shared_ptr<FramePump::State> st, std::shared_ptr<net::ByteTransport> transport) {
    vexo::channel::FrameReader reader;
    std::vector<std::uint8_t> chunk;
    for (;;) {
        for (;;) {
            {
                std::lock_guard g(st->mutex);
                if (st->stopped) co_return;
                if (st->asked && !st->ready) break;
            }
            co_await st->own.wait();
        }
        for (;;) {
            // Read the limit before every decode, not once per request: a read that was waiting
            // when the session raised the limit (its acceptance) brings the first frame that the
            // raised limit applies to.
            {
                std::lock_guard g(st->mutex);
                reader.max_payload = st->max_payload;
            }
            auto decoded = vexo::channel::decode_frame(reader);
            if (!decoded) {
                deliver(*st, ReadFailure{vexo::format(decoded.error())});
                co_return;
            }
            if (*decoded) {
                deliver(*st, std::move(**decoded));
                break;
            }
            // The buffer grows to a whole read chunk once larger frames are allowed.
            if (const std::size_t wanted = reader.max_payload > vexo::channel::max_payload_before_auth ? read_chunk
                                                                                                    : stranger_read_chunk;
                chunk.size() < wanted)
                chunk.resize(wanted);
            auto n = co_await transport->read_some(chunk);
            {
                std::lock_guard g(st->mutex);
                if (st->stopped) co_return;
            }
            if (!n) {
                deliver(*st, ReadFailure{n.error().code.message()});
                co_return;
            }
            if (*n == 0) {
                deliver(*st, EndOfStream{});
                co_return;
            }
            reader.append(std::span<const std::uint8_t>(chunk.data(), *n));
        }
    }
}

}  // namespace

FramePump::FramePump(const asio::any_io_executor& executor, std::shared_ptr<net::ByteTransport> transport,
                     std::size_t max_payload)
    : state_(std::make_shared<State>(executor)) {
    state_->max_payload = max_payload;
    state_->transport = transport;
    asio::co_spawn(executor, pump(state_, std::move(transport)),
                   asio::bind_cancellation_slot(state_->cancel.slot(), [st = state_](std::exception_ptr) {
                       // Ended by the stream's end, an error or a stop: later polls find nothing new.
                       std::lock_guard g(st->mutex);
                       st->finished = true;
                   }));
}

FramePump::~FramePump() { stop(); }

void FramePump::set_waker(const WakeHandle& waker) {
    std::lock_guard g(state_->mutex);
    state_->session = waker;
}

std::optional<PumpItem> FramePump::try_take() {
    bool ask = false;
    {
        std::lock_guard g(state_->mutex);
        if (state_->ready) {
            auto item = std::move(*state_->ready);
            state_->ready.reset();
            return item;
        }
        if (!state_->asked && !state_->finished && !state_->stopped) {
            state_->asked = true;
            ask = true;
        }
    }
    if (ask) state_->own.notify();
    return std::nullopt;
}

void FramePump::set_max_payload(std::size_t max_payload) {
    std::lock_guard g(state_->mutex);
    state_->max_payload = max_payload;
}

void FramePump::stop() {
    {
        std::lock_guard g(state_->mutex);
        if (state_->stopped) return;
        state_->stopped = true;
    }
    // On the pump's executor, where its pending read lives: the wait for a request ends on the
    // flag, a read in progress on the transport's abort.
    state_->own.notify();
    asio::post(state_->executor, [st = state_] {
        if (auto t = st->transport.lock()) t->abort_reads();
        st->cancel.emit(asio::cancellation_type::terminal);
    });
}

}  // namespace zanur::host::session
