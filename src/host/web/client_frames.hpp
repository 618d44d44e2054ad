// ClientFrames: a WebSocket client's frames as they are read off its socket, shared by the bridge
// that reads them and the engine's side that asks whether the client has left. Both go through
// one lock: the bridge reads and parses under it, so a look from another thread finds the parser
// exactly where the bytes already read left it, and parses, without taking them, the bytes the
// system holds behind them. Whether the client has left is then known from what has reached the
// host, however far the bridge's reader has got.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "host/web/websocket.hpp"

namespace zanur::host::web {

// The most a look parses of what waits unread: a hello before authentication (a frame of at most
// 4 KiB) and a Close behind it, with their WebSocket framing, fit with room to spare. A Close
// further behind unread bytes (a pipe the engine does not read fills up) is seen once it is read.
inline constexpr std::size_t look_ahead = 8'192;
// The most one read takes off the socket.
inline constexpr std::size_t read_size = 65'536;

class ClientFrames {
public:
    // `socket` is the connection's descriptor, which stays open until `closing`.
    explicit ClientFrames(int socket) : socket_(socket) {}
    ClientFrames(const ClientFrames&) = delete;
    ClientFrames& operator=(const ClientFrames&) = delete;

    struct Read {
        FeedResult fed;
        bool nothing = false;  // nothing has come: wait until the socket is readable
        bool ended = false;    // the client ended the connection, or it failed
    };

    // Parses bytes that were read off the socket before (those that came with the upgrade request).
    FeedResult feed(std::span<const std::uint8_t> bytes);
    // Reads what has come (at most `read_size` bytes) without waiting, and parses it.
    Read read();
    // True when the client has left as far as the host has received: its Close was read, or the
    // system holds its FIN, its reset, or a whole Close frame within `look_ahead` bytes of what the
    // bridge has read; or the socket is closed. Takes nothing off the socket and waits for nothing:
    // one system call, two when unread bytes wait, and a third that copies them when some came
    // since the last look. A look parses only the bytes that came since the last one: a client
    // waiting in a line, looked at every few milliseconds, costs no more for what it leaves unread.
    bool client_left();
    // The socket is about to be closed: no look touches it from now on, and each says the client
    // left.
    void closing();

private:
    FeedResult parse(std::span<const std::uint8_t> bytes);

    // What the looks parsed of the bytes that wait unread behind those the bridge read: until the
    // bridge reads again, the unread bytes only grow at their end.
    struct Ahead {
        WebSocketFrameParser parser;  // where the unread bytes parsed so far left it
        std::size_t parsed = 0;
    };

    std::mutex mutex_;
    int socket_;  // -1 once closing
    WebSocketFrameParser parser_;
    std::optional<Ahead> ahead_;  // none until a look after the bridge's last read
    bool left_ = false;  // its Close, its FIN or a failure was read, or a look found its Close
};

}  // namespace zanur::host::web
