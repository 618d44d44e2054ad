// Makes up front the records Asio keeps for good: one per socket its reactor has open at once, and
// the mutexes its strands share. It makes each on first need and keeps it for reuse for as long as
// the context runs; made while strangers' connections come and go by the hundred, each lands among
// their buffers wherever the allocator finds room, and keeps its page from going back to the
// system once they are gone. Made at start, they sit together.
#pragma once

#include <cstddef>

#include <boost/asio/any_io_executor.hpp>

namespace zanur {

// Records for `sockets` open at once (as many as the process may open, if fewer), and every
// strand mutex, in the execution context of `executor`.
void reserve_reactor_records(const boost::asio::any_io_executor& executor, std::size_t sockets);

}  // namespace zanur
