#include <gtest/gtest.h>

#include <limits>
#include <sys/mman.h>

#include "vexo/channel/aead.hpp"
#include "vexo/channel/channel_fixture.hpp"
#include "vexo/channel/records.hpp"
#include "vexo/channel/wire.hpp"

namespace zanur::vexo::channel {
namespace {

using namespace test_fixture;

constexpr std::uint64_t last = std::numeric_limits<std::uint64_t>::max();

// A host and a controller holding the two mirror images of one connection's keys.
struct Pair {
    ChannelKeys host;
    ChannelKeys controller;
};

Pair keyed_pair() {
    Session s = run_handshake();
    auto host = host_channel_keys(s.host);
    EXPECT_TRUE(host.ok());
    return Pair{*host, s.controller.keys};
}

// Reserved address space that faults if read: proves that a size check happens first.
struct Unreadable {
    void* base = MAP_FAILED;
    std::size_t size;
    explicit Unreadable(std::size_t n) : size(n) {
        base = mmap(nullptr, n, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    ~Unreadable() {
        if (base != MAP_FAILED) munmap(base, size);
    }
    ByteView view() const { return {static_cast<const std::uint8_t*>(base), size}; }
};

TEST(SealedRecords, BothDirectionsOpenInOrder) {
    Pair p = keyed_pair();
    for (int i = 0; i < 3; ++i) {
        const Bytes up = {20, std::uint8_t(i), 1, 2, 3};
        auto sealed = seal(p.controller, up);
        ASSERT_TRUE(sealed.ok());
        EXPECT_EQ(sealed->size(), up.size() + 16);
        auto opened = open(p.host, *sealed);
        ASSERT_TRUE(opened.ok());
        EXPECT_EQ(*opened, up);

        const Bytes down = {17, std::uint8_t(i)};
        auto back = open(p.controller, *seal(p.host, down));
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, down);
    }
    EXPECT_EQ(p.host.send_counter, 3u);
    EXPECT_EQ(p.host.receive_counter, 3u);
    // A record sealed for one direction does not open in the other.
    auto mine = seal(p.host, Bytes{1});
    ChannelKeys loopback = p.host;
    loopback.receive_counter = p.host.send_counter - 1;
    EXPECT_FALSE(open(loopback, *mine).ok());
}

TEST(SealedRecords, NonceIsTheCounterAfterFourZeroBytesAndTheFrameTypeIsBound) {
    ChannelKeys keys;
    keys.send_key = filled_key(3);
    keys.send_counter = 0x0102030405060708ull;
    const Bytes plain = {20, 'x'};
    auto sealed = seal(keys, plain);
    ASSERT_TRUE(sealed.ok());
    const AeadNonce nonce = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes aad = {0x10};
    EXPECT_EQ(*sealed, *aead_seal(filled_key(3), nonce, aad, plain));

    ChannelKeys first;
    first.send_key = filled_key(3);
    EXPECT_EQ(*seal(first, plain), *aead_seal(filled_key(3), AeadNonce{}, aad, plain));
}

TEST(SealedRecords, EmptyPlaintextIsJustTheTag) {
    Pair p = keyed_pair();
    auto sealed = seal(p.host, {});
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(sealed->size(), 16u);
    auto opened = open(p.controller, *sealed);
    ASSERT_TRUE(opened.ok());
    EXPECT_TRUE(opened->empty());
    EXPECT_EQ(p.controller.receive_counter, 1u);
}

TEST(SealedRecords, ShortReplayedAndReorderedRecordsFailWithoutMovingTheCounter) {
    Pair p = keyed_pair();
    auto r0 = *seal(p.controller, Bytes{20, 0});
    auto r1 = *seal(p.controller, Bytes{20, 1});

    auto short_record = open(p.host, Bytes(15, 0));
    ASSERT_FALSE(short_record.ok());
    EXPECT_EQ(format(short_record.error()), "authentification AEAD échouée");
    EXPECT_EQ(p.host.receive_counter, 0u);

    // Reordered: record 1 first fails and leaves the counter, so record 0 still opens.
    EXPECT_EQ(open(p.host, r1).error(), VexoError::aead_failure());
    EXPECT_EQ(p.host.receive_counter, 0u);
    ASSERT_TRUE(open(p.host, r0).ok());
    // Replayed: the counter has moved on.
    EXPECT_EQ(open(p.host, r0).error(), VexoError::aead_failure());
    ASSERT_TRUE(open(p.host, r1).ok());
}

TEST(SealedRecords, EveryFlippedBitIsDetected) {
    Pair p = keyed_pair();
    const Bytes sealed = *seal(p.controller, Bytes{20, 'a', 'b', 'c'});
    for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
        Bytes altered = sealed;
        altered[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        ChannelKeys host = p.host;
        auto r = open(host, altered);
        ASSERT_FALSE(r.ok()) << "bit " << bit;
        EXPECT_EQ(host.receive_counter, 0u);
    }
    EXPECT_TRUE(open(p.host, sealed).ok());
}

TEST(SealedRecords, CountersStopBeforeTheirLastValue) {
    ChannelKeys keys;
    keys.send_key = filled_key(1);
    keys.receive_key = filled_key(1);
    keys.send_counter = last - 1;
    ASSERT_TRUE(seal(keys, Bytes{1}).ok());
    EXPECT_EQ(keys.send_counter, last);
    auto exhausted = seal(keys, Bytes{1});
    ASSERT_FALSE(exhausted.ok());
    EXPECT_EQ(format(exhausted.error()), "compteur de canal épuisé");
    EXPECT_EQ(keys.send_counter, last);

    Bytes out;
    EXPECT_EQ(seal_record(keys, Bytes{1}, out).error(), VexoError::counter_exhausted());
    EXPECT_TRUE(out.empty());

    // The record sealed with counter 2^64 − 2 opens; at the last value nothing more opens.
    ChannelKeys sender;
    sender.send_key = filled_key(1);
    sender.send_counter = last - 1;
    const Bytes record = *seal(sender, Bytes{7});
    keys.receive_counter = last - 1;
    ASSERT_TRUE(open(keys, record).ok());
    EXPECT_EQ(open(keys, record).error(), VexoError::counter_exhausted());
}

TEST(SealedRecords, SealRecordFramesOneMessage) {
    Pair p = keyed_pair();
    Bytes plain;
    push_message(20, {}, plain);
    Bytes out = {0xEE};  // appends after what is there
    ASSERT_TRUE(seal_record(p.host, plain, out).ok());
    ASSERT_EQ(out.size(), 23u);
    EXPECT_EQ(to_hex(ByteView(out).subspan(1, 5)), "0000001210");

    FrameReader reader;
    reader.append(ByteView(out).subspan(1));
    auto frame = decode_frame(reader);
    ASSERT_TRUE(frame.ok() && frame->has_value());
    EXPECT_EQ((*frame)->type, 0x10);
    auto opened = open(p.controller, (*frame)->payload);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, Bytes{20});
}

TEST(SealedRecords, SizeLimitsAreCheckedBeforeTheBytesAreRead) {
    ChannelKeys keys;
    keys.send_key = filled_key(1);

    // At the cipher's limit: refused without reading (the bytes are unreadable).
    const Unreadable at_limit(max_aead_plaintext);
    ASSERT_NE(at_limit.base, MAP_FAILED);
    auto too_long = seal(keys, at_limit.view());
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error(), VexoError::aead_failure());
    Bytes out;
    EXPECT_EQ(seal_record(keys, at_limit.view(), out).error(), VexoError::aead_failure());

    // Below it, but too large for one frame: refused before the counter is spent.
    const Unreadable over_frame(0xFFFFFFFFull - 16);
    ASSERT_NE(over_frame.base, MAP_FAILED);
    auto framed = seal_record(keys, over_frame.view(), out);
    ASSERT_FALSE(framed.ok());
    EXPECT_EQ(framed.error(), VexoError::frame_too_large(0xFFFFFFFFull));
    EXPECT_EQ(keys.send_counter, 0u);
    EXPECT_TRUE(out.empty());
}

TEST(SealedRecords, KeysOnlyFromAFinishedHandshake) {
    HandshakeState fresh = fresh_state();
    auto none = host_channel_keys(fresh);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(format(none.error()), "état de poignée de main invalide");

    Session s = run_handshake();
    auto keys = host_channel_keys(s.host);
    ASSERT_TRUE(keys.ok());
    EXPECT_TRUE(keys->send_key.equals(s.host.host_to_controller_key));
    EXPECT_TRUE(keys->receive_key.equals(s.host.controller_to_host_key));
    EXPECT_EQ(keys->send_counter, 0u);
    EXPECT_EQ(keys->receive_counter, 0u);
}

}  // namespace
}  // namespace zanur::vexo::channel
