#include "host/web/client_frames.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace zanur::host::web {

FeedResult ClientFrames::parse(std::span<const std::uint8_t> bytes) {
    ahead_.reset();  // the bytes the looks parsed are being read
    FeedResult fed = parser_.feed(bytes);
    if (has_close(fed)) left_ = true;
    return fed;
}

FeedResult ClientFrames::feed(std::span<const std::uint8_t> bytes) {
    const std::lock_guard lock(mutex_);
    return parse(bytes);
}

ClientFrames::Read ClientFrames::read() {
    // On the thread's stack: a connection holds no buffer of its own between its reads.
    std::array<std::uint8_t, read_size> bytes;
    const std::lock_guard lock(mutex_);
    Read r;
    if (socket_ < 0) {
        r.ended = true;
        return r;
    }
    const auto n = ::recv(socket_, bytes.data(), bytes.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        r.nothing = true;
        return r;
    }
    if (n <= 0) {
        left_ = true;
        r.ended = true;
        return r;
    }
    r.fed = parse(std::span(bytes.data(), static_cast<std::size_t>(n)));
    return r;
}

bool ClientFrames::client_left() {
    const std::lock_guard lock(mutex_);
    if (left_ || socket_ < 0) return true;
    pollfd p{socket_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return true;
    if ((p.revents & POLLIN) == 0) return false;
    // A copy of the parser, where the bytes read so far left it, reads on into the bytes behind
    // them, from where the last look stopped.
    if (!ahead_) ahead_.emplace(Ahead{parser_, 0});
    int unread = 0;
    if (::ioctl(socket_, FIONREAD, &unread) < 0) return false;
    const std::size_t wanted = std::min(static_cast<std::size_t>(std::max(unread, 0)), look_ahead);
    if (wanted <= ahead_->parsed) return false;
    std::array<std::uint8_t, look_ahead> waiting;
    const auto n = ::recv(socket_, waiting.data(), wanted, MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) return n == 0;
    const auto peeked = static_cast<std::size_t>(n);
    if (peeked <= ahead_->parsed) return false;
    const FeedResult fed = ahead_->parser.feed(std::span(waiting.data() + ahead_->parsed, peeked - ahead_->parsed));
    ahead_->parsed = peeked;
    if (has_close(fed)) left_ = true;
    return left_;
}

void ClientFrames::closing() {
    const std::lock_guard lock(mutex_);
    socket_ = -1;
}

}  // namespace zanur::host::web
