#include "link/quic_gate.hpp"

#include <charconv>
#include <map>
#include <optional>
#include <string_view>

#include <boost/asio/ip/address_v6.hpp>

#include "link/handshake_admission.hpp"

namespace zanur::link::test {

namespace {

using namespace std::chrono_literals;
namespace sim = admission::test;

std::uint64_t nanoseconds_of(admission::Instant at) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

// The simulation names its sources ("new-17", "fixed-3", "controller"): each becomes an IPv6
// address of its own, the kind in its first byte and the number in its last eight.
boost::asio::ip::address address_of(std::string_view source) {
    boost::asio::ip::address_v6::bytes_type b{};
    b[0] = static_cast<unsigned char>(source.empty() ? 0 : source.front());
    std::uint64_t n = 0;
    if (const auto dash = source.rfind('-'); dash != std::string_view::npos)
        std::from_chars(source.data() + dash + 1, source.data() + source.size(), n);
    for (int i = 0; i < 8; ++i) b[15 - i] = static_cast<unsigned char>(n >> (8 * i));
    return boost::asio::ip::address_v6(b);
}

class QuicGate final : public sim::Gate, admission::LineOwner {
public:
    explicit QuicGate(const AcceptLimits& limits) : admission_(limits), grace_(limits.places.grace) {}

    sim::TableTimes times() const override {
        sim::TableTimes t;
        t.timeout = 5s;    // the handshake's time limit
        t.grace = grace_;
        t.proof = 100ms;   // two round trips and the client's certificate check
        t.proof_checked = false;
        t.knocks_again = 1s;  // a client's Initial sent again
        t.client_leaving_seen = false;
        t.shares_sessions_book = false;
        return t;
    }
    bool spent(std::string_view source, admission::Instant now) const override {
        return admission_.spent(address_of(source), nanoseconds_of(now));
    }
    Arrival arrive(std::uint64_t id, std::string_view source, admission::Instant now, sim::GateEvents& events) override {
        events_ = &events;
        now_ = nanoseconds_of(now);
        const auto from = address_of(source);
        waiting_[id] = from;
        switch (admission_.arrive(id, from, now_, *this)) {
            case admission::WaitingLine::Arrival::placed: return Arrival::placed;
            case admission::WaitingLine::Arrival::waits: return Arrival::waits;
            case admission::WaitingLine::Arrival::closed: break;
        }
        waiting_.erase(id);
        events.closed(id);
        return Arrival::closed;
    }
    void serve(admission::Instant now, sim::GateEvents& events) override {
        const auto due = admission_.next_check_ns();
        if (!due || *due > nanoseconds_of(now)) return;
        events_ = &events;
        now_ = nanoseconds_of(now);
        admission_.serve(now_, *this);
    }
    std::optional<admission::Instant> next_check() const override {
        const auto due = admission_.next_check_ns();
        if (!due) return std::nullopt;
        return admission::Instant(std::chrono::duration_cast<admission::Clock::duration>(std::chrono::nanoseconds(*due)));
    }
    std::size_t waiting() const override { return admission_.waiting(); }

    // Its handshake completed: the place is free.
    void proving(std::uint64_t id, admission::Instant now) override { ends(id, now, sim::Ended::done); }
    // Its session proved the password: the endpoint gives its address its start back.
    void proven(std::uint64_t id, admission::Instant now) override {
        if (const auto it = address_of_.find(id); it != address_of_.end())
            admission_.proven(it->second, nanoseconds_of(now));
    }
    void ends(std::uint64_t id, admission::Instant now, sim::Ended how) override {
        const auto it = handshake_of_.find(id);
        if (it == handshake_of_.end()) return;
        if (how == sim::Ended::done) admission_.completed(it->second, nanoseconds_of(now));
        else admission_.ended(it->second, nanoseconds_of(now));
        holder_of_.erase(it->second);
        handshake_of_.erase(it);
    }

    // A QUIC client that gives up says nothing: its Initial keeps its turn.
    void client_left(std::uint64_t, admission::Instant) override {}
    // A handshake of the address that never completed.
    void failed_once(std::string_view source, admission::Instant now) override {
        const std::uint64_t at = nanoseconds_of(now);
        const InitialJudgement accepted{InitialVerdict::accept, std::nullopt, std::nullopt};
        admission_.ended(admission_.started(address_of(source), true, accepted, at), at);
    }

    // The line's questions, answered as the endpoint does.
    std::optional<admission::Refusal> ask(const admission::Asking& asking) override {
        const auto it = waiting_.find(asking.id);
        if (it == waiting_.end()) return std::nullopt;
        const InitialJudgement j = admission_.judge_tokened(asking.source, now_, asking.weighing);
        if (j.verdict != InitialVerdict::accept) return j.why.value_or(admission::Refusal::NoPlace);
        const auto from = it->second;
        waiting_.erase(it);
        std::optional<std::uint64_t> displaced;
        if (j.gives_way) {
            if (const auto h = holder_of_.find(*j.gives_way); h != holder_of_.end()) {
                displaced = h->second;
                handshake_of_.erase(h->second);
                holder_of_.erase(h);
            }
        }
        const std::uint64_t handshake = admission_.started(from, true, j, now_);
        handshake_of_[asking.id] = handshake;
        address_of_[asking.id] = from;
        holder_of_[handshake] = asking.id;
        if (displaced) events_->closed(*displaced);
        events_->placed(asking.id);
        return std::nullopt;
    }
    admission::Standing standing(std::string_view source) override { return admission_.standing(source, now_); }
    std::size_t holds(std::string_view source) override { return admission_.unproven_held_by(source); }
    void leaves(std::uint64_t id, std::string_view source, admission::Charge charge) override {
        waiting_.erase(id);
        admission_.settle(source, charge, now_);
        events_->closed(id);
    }

private:
    HandshakeAdmission admission_;
    std::chrono::nanoseconds grace_;
    std::map<std::uint64_t, boost::asio::ip::address> waiting_;  // Initials in the line
    std::map<std::uint64_t, std::uint64_t> handshake_of_;        // connection: its handshake
    std::map<std::uint64_t, std::uint64_t> holder_of_;           // handshake: its connection
    std::map<std::uint64_t, boost::asio::ip::address> address_of_;  // connection that got a handshake: its address
    sim::GateEvents* events_ = nullptr;
    std::uint64_t now_ = 0;
};

}  // namespace

std::unique_ptr<admission::test::Gate> quic_gate(const AcceptLimits& limits) { return std::make_unique<QuicGate>(limits); }

}  // namespace zanur::link::test
