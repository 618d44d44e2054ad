#include "codec/shared_tile_messages.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fixtures/eventually.hpp"

namespace zanur::codec {
namespace {

TileMessage message_of(std::uint8_t b) { return TileMessage{Bytes{b, b}, Bytes{0}, 0}; }

TileMessageKey key_of(const std::shared_ptr<const Bytes>& frame, std::vector<std::uint64_t> tiles,
                      std::uint8_t quality = 80) {
    return TileMessageKey{frame.get(), 64, 64, 6, quality, 0, std::move(tiles)};
}

// Equal keys are written once; a different tile list, exactness or setting is another message.
TEST(SharedTileMessages, EqualKeysAreWrittenOnce) {
    SharedTileMessages shared;
    const auto frame = std::make_shared<const Bytes>(Bytes(64 * 64 * 4, 1));
    int writes = 0;
    auto get = [&](TileMessageKey key) {
        auto r = shared.get_or_write(frame, std::move(key), [&] { return Result<TileMessage, vexo::VexoError>(message_of(std::uint8_t(++writes))); });
        EXPECT_TRUE(r.ok());
        return r.ok() ? r.value()->bytes[0] : 0;
    };
    EXPECT_EQ(get(key_of(frame, {0, 2})), 1);
    EXPECT_EQ(get(key_of(frame, {0, 2})), 1);
    EXPECT_EQ(get(key_of(frame, {0, 3})), 2);      // tile 1 exact instead
    EXPECT_EQ(get(key_of(frame, {0, 2}, 40)), 3);  // another quality
    EXPECT_EQ(shared.written(), 3u);
    EXPECT_EQ(shared.shared(), 1u);
}

// A session that asks while another writes the same message waits for it instead of writing.
TEST(SharedTileMessages, ASecondAskerWaitsForTheWriter) {
    SharedTileMessages shared;
    const auto frame = std::make_shared<const Bytes>(Bytes(16, 1));
    std::atomic<bool> writing{false}, release{false};
    std::thread writer([&] {
        auto r = shared.get_or_write(frame, key_of(frame, {0}), [&] {
            writing = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return Result<TileMessage, vexo::VexoError>(message_of(7));
        });
        EXPECT_TRUE(r.ok());
    });
    while (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> asking{false}, got{false};
    std::thread reader([&] {
        asking = true;
        auto r = shared.get_or_write(frame, key_of(frame, {0}), [&] {
            ADD_FAILURE() << "wrote a message that was being written";
            return Result<TileMessage, vexo::VexoError>(message_of(9));
        });
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value()->bytes[0], 7);
        got = true;
    });
    // Meanwhile an asker for another message of the same frame, started after the waiting one,
    // is served: the waiting one is held by the writer alone, not by a busy cache.
    while (!asking) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> other_got{false};
    std::thread other([&] {
        auto r = shared.get_or_write(frame, key_of(frame, {1}), [] { return Result<TileMessage, vexo::VexoError>(message_of(8)); });
        EXPECT_TRUE(r.ok());
        other_got = true;
    });
    EXPECT_TRUE(zanur::test::eventually([&] { return other_got.load(); }));
    EXPECT_FALSE(got);
    release = true;
    EXPECT_TRUE(zanur::test::eventually([&] { return got.load(); }));
    writer.join();
    reader.join();
    other.join();
}

// A message kept only while held goes with the last session that holds it, though its frame
// lives on: the next asker writes it anew. Until then it is shared like any other.
TEST(SharedTileMessages, AMessageKeptWhileHeldGoesWithItsLastHolder) {
    SharedTileMessages shared;
    const auto frame = std::make_shared<const Bytes>(Bytes(16, 1));
    int writes = 0;
    auto get = [&] {
        auto r = shared.get_or_write(
            frame, key_of(frame, {0}),
            [&] { return Result<TileMessage, vexo::VexoError>(message_of(std::uint8_t(++writes))); },
            KeepMessage::WhileHeld);
        EXPECT_TRUE(r.ok());
        return r.ok() ? r.value() : nullptr;
    };
    auto first = get();
    auto second = get();
    EXPECT_EQ(first, second);
    EXPECT_EQ(writes, 1);
    first.reset();
    EXPECT_EQ(get(), second) << "one holder is enough";
    second.reset();
    auto third = get();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->bytes[0], 2) << "a message nobody held any more was handed out";
    EXPECT_EQ(shared.written(), 2u);
}

// Messages kept while held or among the newest stay after their last holder while they are
// among the newest that fit in the room given (here two of two bytes each) and their frame lives.
TEST(SharedTileMessages, TheNewestMessagesNobodyHoldsStayWithinTheirRoom) {
    SharedTileMessages shared(2, 4);
    const auto frame = std::make_shared<const Bytes>(Bytes(16, 1));
    int writes = 0;
    auto get = [&](std::uint64_t tile) {
        auto r = shared.get_or_write(
            frame, key_of(frame, {tile}),
            [&] { return Result<TileMessage, vexo::VexoError>(message_of(std::uint8_t(++writes))); },
            KeepMessage::WhileHeldOrNewest);
        EXPECT_TRUE(r.ok());
        return r.ok() ? r.value()->bytes[0] : 0;
    };
    EXPECT_EQ(get(0), 1);  // nobody holds any of them past its line
    EXPECT_EQ(get(2), 2);
    EXPECT_EQ(get(0), 1);
    EXPECT_EQ(get(4), 3);  // no room for the oldest, tile 0's, any more
    EXPECT_EQ(get(2), 2);
    EXPECT_EQ(get(0), 4);
    EXPECT_EQ(shared.written(), 4u);
    EXPECT_EQ(shared.shared(), 2u);
}

// A pass is cut after each of its tiles where an earlier pass over the frame ended, never at its
// own start or end; only once a second session refines the frame are there others.
TEST(SharedTileMessages, RefinementPassesAreCutWhereEarlierPassesEnded) {
    SharedTileMessages shared;
    const auto frame = std::make_shared<const Bytes>(Bytes(16, 1));
    const int one = 0, two = 0;
    auto cuts = [&](std::vector<std::uint64_t> tiles, const void* session) {
        for (auto& t : tiles) t = t * 2 + 1;
        return shared.refinement_cuts(frame, key_of(frame, tiles), session);
    };
    using P = std::vector<std::size_t>;
    auto first = cuts({1, 2, 4}, &one);
    EXPECT_EQ(first.positions, P{});
    EXPECT_FALSE(first.others);
    EXPECT_FALSE(cuts({5, 6}, &one).others) << "a session's own passes";
    auto second = cuts({1, 2, 4, 5, 6, 9}, &two);  // ends at 4 and 6 before
    EXPECT_EQ(second.positions, (P{3, 5}));
    EXPECT_TRUE(second.others);
    EXPECT_EQ(cuts({3, 4}, &one).positions, P{}) << "an end at its last tile is no cut";
    EXPECT_EQ(cuts({5, 7, 8, 10}, &two).positions, (P{1, 3})) << "after 6, though 6 is none of its tiles; after 9";
    // Another frame, or other settings, have passes of their own.
    EXPECT_EQ(shared.refinement_cuts(frame, key_of(frame, {3, 5, 9, 11}, 40), &two).positions, P{});
}

// A failed write is not kept: the next asker writes its own.
TEST(SharedTileMessages, AFailedWriteIsNotKept) {
    SharedTileMessages shared;
    const auto frame = std::make_shared<const Bytes>(Bytes(16, 1));
    auto failed = shared.get_or_write(frame, key_of(frame, {0}), [] {
        return Result<TileMessage, vexo::VexoError>(err(vexo::VexoError::protocol("zlib")));
    });
    EXPECT_FALSE(failed.ok());
    auto second = shared.get_or_write(frame, key_of(frame, {0}), [] { return Result<TileMessage, vexo::VexoError>(message_of(5)); });
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value()->bytes[0], 5);
}

// The cache keeps no frame alive, and a message of a dead frame is never handed out for a new
// frame that happens to sit at the same address.
TEST(SharedTileMessages, EntriesFollowTheirFramesLife) {
    SharedTileMessages shared;
    static const Bytes pixels(16, 1);  // one address, two frames' lives
    auto write = [&](std::uint8_t b) {
        return [b] { return Result<TileMessage, vexo::VexoError>(message_of(b)); };
    };
    auto first = std::shared_ptr<const Bytes>(std::make_shared<int>(1), &pixels);
    ASSERT_TRUE(shared.get_or_write(first, key_of(first, {0}), write(1)).ok());
    EXPECT_EQ(first.use_count(), 1);
    first.reset();
    auto second = std::shared_ptr<const Bytes>(std::make_shared<int>(2), &pixels);
    auto r = shared.get_or_write(second, key_of(second, {0}), write(2));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value()->bytes[0], 2);
    EXPECT_EQ(shared.written(), 2u);
    EXPECT_EQ(shared.shared(), 0u);
}

// Only the newest frames' messages stay: asked again, an older frame's message is written anew.
TEST(SharedTileMessages, OnlyTheNewestFramesMessagesStay) {
    SharedTileMessages shared(2);
    std::vector<std::shared_ptr<const Bytes>> frames;
    int writes = 0;
    auto get = [&](int i) {
        return shared.get_or_write(frames[i], key_of(frames[i], {0}),
                                   [&] { return Result<TileMessage, vexo::VexoError>(message_of(std::uint8_t(++writes))); });
    };
    for (int i = 0; i < 3; ++i) {
        frames.push_back(std::make_shared<const Bytes>(Bytes(16, std::uint8_t(i))));
        ASSERT_TRUE(get(i).ok());
    }
    ASSERT_TRUE(get(2).ok());
    EXPECT_EQ(writes, 3);
    ASSERT_TRUE(get(0).ok());
    EXPECT_EQ(writes, 4);
}

}  // namespace
}  // namespace zanur::codec
