/*
 * Thin POSIX socket calls that return 0 on success or an errno value; kWouldBlock means the
 * non-blocking call cannot proceed now. Addresses are IPv4 in host byte order. Sockets are created
 * non-blocking, so startConnect returns 0 while the connect is still pending, and the event loop
 * reports the outcome.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/client_socket.h"

namespace platform::socket_io {

const SocketHandle kInvalidSocket = -1;
const int kWouldBlock = EWOULDBLOCK;

int resolveIpv4(const std::string& host, std::uint32_t& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // getaddrinfo's own codes overlap errno values: report the errno that fits the outcome.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return EHOSTUNREACH;
  }
  // Only the first result is used; it is kept in host order, and startConnect converts it back.
  address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(found);
  return 0;
}

int createStreamSocket(SocketHandle& socket) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  socket = fd;
  return 0;
}

int startConnect(SocketHandle socket, std::uint32_t address, std::uint16_t port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(address);
  target.sin_port = htons(port);
  if (::connect(static_cast<int>(socket), reinterpret_cast<const sockaddr*>(&target),
                sizeof target) == 0) {
    return 0;  // the loop still reports Connected, as it sees the socket writable
  }
  // A non-blocking connect interrupted by a signal keeps going, so EINTR counts as pending.
  return errno == EINPROGRESS || errno == EINTR ? 0 : errno;
}

void closeSocket(SocketHandle socket) { ::close(static_cast<int>(socket)); }

int sendSome(SocketHandle socket, const char* data, std::size_t size, std::size_t& done) {
  done = 0;
  // MSG_NOSIGNAL: a peer that went away must give an error, not kill the process with SIGPIPE.
  const ssize_t sent = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
  if (sent >= 0) {
    done = static_cast<std::size_t>(sent);
    return 0;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
  // EINTR is reported as zero bytes sent, so the caller simply tries again.
  return errno == EINTR ? 0 : errno;
}

int receiveSome(SocketHandle socket, char* data, std::size_t size, std::size_t& done) {
  done = 0;
  for (;;) {
    const ssize_t got = ::recv(static_cast<int>(socket), data, size, 0);
    if (got >= 0) {
      // Zero bytes for a non-empty buffer means the peer ended the stream.
      done = static_cast<std::size_t>(got);
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
    return errno;
  }
}

}  // namespace platform::socket_io
