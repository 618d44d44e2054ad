#include "logic/chat/chat_state.hpp"

#include <gtest/gtest.h>

#include "logic/fakes.hpp"

namespace zanur::chat {
namespace {

using testing::ManualClock;

struct Step {
    std::int64_t now;
    ChatEvent event;
    std::vector<ChatEffect> want;
};

ChatMessage local(std::string id, std::string text, std::int64_t at, Status st) {
    return {std::move(id), std::move(text), at, Direction::Local, st};
}
ChatMessage remote(std::string id, std::string text, std::int64_t at, Status st) {
    return {std::move(id), std::move(text), at, Direction::Remote, st};
}

void run(const char* name, std::vector<Step> steps) {
    auto clock = std::make_shared<ManualClock>(0);
    ChatState state(clock);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        clock->set(steps[i].now);
        EXPECT_EQ(apply_event(state, steps[i].event), steps[i].want) << name << ", step " << i;
    }
}

TEST(ChatState, Scenarios) {
    run("local ids count from c0 and typing is closed before a message",
        {
            {10, SendLocal{"bonjour"}, {SendMessage{"c0", "bonjour", 10}, MessageChanged{local("c0", "bonjour", 10, Status::Sent)}}},
            {20, LocalTyping{true}, {SendTyping{true}}},
            {30, SendLocal{" ok "}, {SendTyping{false}, SendMessage{"c1", " ok ", 30}, MessageChanged{local("c1", " ok ", 30, Status::Sent)}}},
        });
    run("blank text is no message and uses no id",
        {
            {0, SendLocal{"  \xef\xbb\xbf \xe3\x80\x80"}, {}},
            {0, SendLocal{"x"}, {SendMessage{"c0", "x", 0}, MessageChanged{local("c0", "x", 0, Status::Sent)}}},
        });
    run("read marks every local message up to the named one; status never falls",
        {
            {1, SendLocal{"a"}, {SendMessage{"c0", "a", 1}, MessageChanged{local("c0", "a", 1, Status::Sent)}}},
            {2, RemoteMessage{"r1", "hi", 99}, {MessageChanged{remote("r1", "hi", 99, Status::Delivered)}}},
            {3, SendLocal{"b"}, {SendMessage{"c1", "b", 3}, MessageChanged{local("c1", "b", 3, Status::Sent)}}},
            {4, SendLocal{"c"}, {SendMessage{"c2", "c", 4}, MessageChanged{local("c2", "c", 4, Status::Sent)}}},
            {5, Read{"c1"}, {MessageChanged{local("c0", "a", 1, Status::Read)}, MessageChanged{local("c1", "b", 3, Status::Read)}}},
            {6, Delivered{"c0"}, {}},
            {7, Delivered{"c2"}, {MessageChanged{local("c2", "c", 4, Status::Delivered)}}},
            {8, Delivered{"r1"}, {}},  // only a remote message has that id
            {9, Read{"nope"}, {}},
        });
    run("local typing is announced at most every 3 s and expires 5 s after the last keystroke",
        {
            {0, LocalTyping{true}, {SendTyping{true}}},
            {1000, LocalTyping{true}, {}},
            {2999, LocalTyping{true}, {}},
            {3000, LocalTyping{true}, {SendTyping{true}}},
            {7999, Tick{}, {}},
            {8000, Tick{}, {SendTyping{false}}},
            {8001, LocalTyping{false}, {}},
        });
    run("remote typing shows once, ends with a message, and expires after 5 s",
        {
            {0, RemoteTyping{true}, {RemoteTypingChanged{true}}},
            {100, RemoteTyping{true}, {}},
            {200, RemoteMessage{"r", "t", 5}, {RemoteTypingChanged{false}, MessageChanged{remote("r", "t", 5, Status::Delivered)}}},
            {300, RemoteTyping{true}, {RemoteTypingChanged{true}}},
            {5299, Tick{}, {}},
            {5300, Tick{}, {RemoteTypingChanged{false}}},
        });
    run("a clock that went back expires nothing",
        {
            {10'000, RemoteTyping{true}, {RemoteTypingChanged{true}}},
            {10'000, LocalTyping{true}, {SendTyping{true}}},
            {0, Tick{}, {}},
            {0, LocalTyping{true}, {}},
        });
    run("mark read names the latest remote message and is silent the second time",
        {
            {0, RemoteMessage{"a", "1", 1}, {MessageChanged{remote("a", "1", 1, Status::Delivered)}}},
            {0, RemoteMessage{"b", "2", 2}, {MessageChanged{remote("b", "2", 2, Status::Delivered)}}},
            {0, RemoteMessage{"c", "3", 3}, {MessageChanged{remote("c", "3", 3, Status::Delivered)}}},
            {0, MarkRead{}, {SendReadUpTo{"c"}}},
            {0, MarkRead{}, {}},
        });
}

TEST(ChatState, RemoteTextIsBoundedLikeLocalText) {
    auto clock = std::make_shared<ManualClock>(0);
    ChatState state(clock);
    std::string longest;
    for (std::size_t i = 0; i < max_text_chars; ++i) longest += "\xc3\xa9";  // 4096 characters, 8192 bytes
    EXPECT_EQ(apply_event(state, RemoteMessage{"a", longest, 0}).size(), 1u);
    EXPECT_TRUE(apply_event(state, RemoteMessage{"b", longest + "x", 0}).empty());
    EXPECT_TRUE(apply_event(state, RemoteMessage{"c", std::string(10'000'000, 'x'), 0}).empty());
    EXPECT_EQ(state.messages.size(), 1u);
}

TEST(ChatState, HistoryKeepsTheNewestMessagesWithinItsCountAndBytes) {
    auto clock = std::make_shared<ManualClock>(0);
    ChatState state(clock);
    // Short lines: the count bounds the history.
    for (std::size_t i = 0; i < 3 * max_kept_messages; ++i)
        (void)apply_event(state, RemoteMessage{"s" + std::to_string(i), "hi", 0});
    ASSERT_EQ(state.messages.size(), max_kept_messages);
    EXPECT_EQ(state.messages.front().id, "s" + std::to_string(2 * max_kept_messages));
    EXPECT_EQ(state.messages.back().id, "s" + std::to_string(3 * max_kept_messages - 1));

    // The longest lines: the bytes bound it, and a flood leaves the bound where it was.
    std::string text;
    for (std::size_t i = 0; i < max_text_chars; ++i) text += "\xf0\x9f\x98\x80";  // 4 bytes each
    for (int i = 0; i < 2000; ++i) (void)apply_event(state, RemoteMessage{"l" + std::to_string(i), text, 0});
    std::size_t bytes = 0;
    for (const auto& m : state.messages) bytes += m.text.size();
    EXPECT_LE(bytes, max_kept_text_bytes);
    EXPECT_EQ(bytes, state.kept_text_bytes);
    EXPECT_EQ(state.messages.size(), max_kept_text_bytes / text.size());
    EXPECT_EQ(state.messages.back().id, "l1999");

    // A local message pushed out of the history takes no further marks; a kept one does.
    (void)apply_event(state, SendLocal{"first"});
    for (int i = 0; i < 2000; ++i) (void)apply_event(state, RemoteMessage{"m" + std::to_string(i), "x", 0});
    EXPECT_TRUE(apply_event(state, Delivered{"c0"}).empty());
    (void)apply_event(state, SendLocal{"second"});
    EXPECT_EQ(apply_event(state, Delivered{"c1"}).size(), 1u);
}

}  // namespace
}  // namespace zanur::chat
