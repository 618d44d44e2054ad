// Asio's compiled TLS code, built once for every module that links this one (see common/asio_impl.cpp).
#include <boost/asio/ssl/impl/src.hpp>
