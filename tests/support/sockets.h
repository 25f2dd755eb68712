// Plain TCP sockets on 127.0.0.1 for the tests' own servers and clients. Every descriptor is
// close-on-exec, so a program a test starts holds none of them, and writing to a connection
// the peer has closed fails with EPIPE instead of raising SIGPIPE.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace zelk::testing {

// A new TCP socket, or -1.
int tcpSocket();

// A socket listening on 127.0.0.1 at a port the system picks (stored in `port`), or -1.
int listenLoopback(uint16_t& port, int backlog = 64);

// A connection to 127.0.0.1:port, or -1.
int dialLoopback(uint16_t port);

// The next connection on `listenFd`, or -1.
int acceptConnection(int listenFd);

// Writes all of [p, p + n); false when the connection fails first.
bool sendAll(int fd, const void* p, size_t n);

}  // namespace zelk::testing
