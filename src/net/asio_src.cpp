// Asio's compiled part, once for the whole program: zelk_net sets
// BOOST_ASIO_SEPARATE_COMPILATION for every unit that uses it, so the others only declare
// what is defined here. TLS streams need the SSL part as well.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
