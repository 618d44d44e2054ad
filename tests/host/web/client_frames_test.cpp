// The look at a WebSocket client from the engine's side: whether its Close has reached the host,
// read by the bridge or still waiting unread, when its bytes come in several arrivals with looks
// (and the bridge's reads) between them. Each look parses only what came since the last one, so
// a Close whose frame is split across arrivals must still be found, and never one that is not there.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <variant>
#include <vector>

#include "host/web/client_frames.hpp"
#include "host/web/web_server_support.hpp"

namespace zanur {
namespace {

using test::client_frame;

// A connected pair: the host's end, handed to ClientFrames, and the client's.
struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    ~SocketPair() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    void client_sends(const std::string& bytes) const {
        ASSERT_EQ(::send(ends[1], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    int ends[2] = {-1, -1};
};

// One step: the client sends bytes, the engine's side looks, or the bridge reads what came.
struct Step {
    enum Kind { Send, Look, Read } kind;
    std::string bytes;        // Send
    bool left = false;        // Look: what it must say
};

Step send(std::string bytes) { return {Step::Send, std::move(bytes)}; }
Step look(bool left) { return {Step::Look, {}, left}; }
Step bridge_reads() { return {Step::Read, {}}; }

TEST(ClientFrames, ALookFindsACloseWhateverArrivalsItCameInAndNoneThatIsNotThere) {
    const std::string data = client_frame(2, std::string(50, 'd'));
    const std::string close = client_frame(8, std::string("\x03\xE8", 2));
    const std::string tiny = client_frame(2, "x");
    std::string many_tiny;
    while (many_tiny.size() < 2 * host::web::look_ahead) many_tiny += tiny;
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a Close whose header comes in two arrivals",
         {send(close.substr(0, 3)), look(false), look(false), send(close.substr(3)), look(true), look(true)}},
        {"a Close behind a data frame cut in its payload",
         {send(data.substr(0, 20)), look(false), send(data.substr(20)), look(false), send(close), look(true)}},
        {"data only, looked at again and again", {send(data), look(false), send(data), look(false), look(false)}},
        {"the bridge reads between the looks, in the middle of a Close",
         {send(data + close.substr(0, 4)), look(false), bridge_reads(), look(false), send(close.substr(4)),
          look(true)}},
        {"the bridge reads a data frame the looks had parsed, then a Close comes",
         {send(data), look(false), bridge_reads(), send(data + close), look(true)}},
        {"a Close beyond the look's reach is seen once the bridge reads it",
         {send(many_tiny + close), look(false), look(false), bridge_reads(), look(true)}},
        {"tiny frames arriving by the hundred, then a Close",
         {send(many_tiny.substr(0, tiny.size() * 300)), look(false), send(many_tiny.substr(0, tiny.size() * 300)),
          look(false), send(close), look(true)}},
    };
    for (const auto& c : cases) {
        SocketPair pair;
        host::web::ClientFrames frames(pair.ends[0]);
        int step = 0;
        for (const auto& s : c.steps) {
            ++step;
            switch (s.kind) {
            case Step::Send:
                pair.client_sends(s.bytes);
                break;
            case Step::Look:
                EXPECT_EQ(frames.client_left(), s.left) << c.what << ", step " << step;
                break;
            case Step::Read: {
                const auto r = frames.read();
                EXPECT_FALSE(r.nothing || r.ended) << c.what << ", step " << step;
                break;
            }
            }
        }
        frames.closing();
    }
}

}  // namespace
}  // namespace zanur
