// Asio's own compiled code (io_context, scheduler, reactor, sockets, timers), built once here
// instead of in every file that includes Asio: zanur_common defines
// BOOST_ASIO_SEPARATE_COMPILATION for every target that links it, which turns Asio's headers
// into declarations. A module that uses boost::asio::ssl must likewise compile
// <boost/asio/ssl/impl/src.hpp> in exactly one of its own files (it needs OpenSSL, which this
// module does not link); Beast, when used with BOOST_BEAST_SEPARATE_COMPILATION, needs
// <boost/beast/src.hpp> once.
#include <boost/asio/impl/src.hpp>
