#include "common/reactor_records.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <vector>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>

namespace zanur {

namespace {

// A strand's mutex is picked by hashing its address and a count (193 of them by default); this
// many strands, made and let go in turn, make every one whatever addresses they get.
constexpr std::size_t strands_for_every_mutex = 4096;

}  // namespace

void reserve_reactor_records(const boost::asio::any_io_executor& executor, std::size_t sockets) {
    {
        // Open at once, then closed together: their records go to the reactor's free list. Any
        // descriptor the reactor watches takes a socket's record; an event counter is the
        // cheapest to make.
        std::vector<boost::asio::posix::stream_descriptor> open;
        open.reserve(sockets);
        for (std::size_t i = 0; i < sockets; ++i) {
            const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (fd < 0) break;
            boost::system::error_code ec;
            boost::asio::posix::stream_descriptor d(executor);
            d.assign(fd, ec);
            if (ec) {
                ::close(fd);
                break;
            }
            open.push_back(std::move(d));
        }
    }
    for (std::size_t i = 0; i < strands_for_every_mutex; ++i) (void)boost::asio::make_strand(executor);
}

}  // namespace zanur
