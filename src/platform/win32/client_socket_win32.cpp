// winsock2.h must come before windows.h, which would otherwise pull in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "platform/client_socket.h"

namespace platform::socket_io {

namespace {

// Winsock is started once for the process and stopped at its end.
class WinsockSession {
 public:
  // Asks for Winsock 2.2 and keeps the result, so every later call can report a failed start
  // instead of using sockets.
  WinsockSession() {
    WSADATA data;
    m_error = WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockSession() {
    if (m_error == 0) WSACleanup();
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
  int error() const { return m_error; }

 private:
  int m_error = 0;
};

int ensureWinsock() {
  // A function-local static starts Winsock on the first socket call, once even when threads race,
  // and its destructor runs WSACleanup at process exit; a result of 0 means ready.
  static WinsockSession session;
  return session.error();
}

}  // namespace

const SocketHandle kInvalidSocket = static_cast<SocketHandle>(INVALID_SOCKET);
const int kWouldBlock = WSAEWOULDBLOCK;

int resolveIpv4(const std::string& host, std::uint32_t& address) {
  if (const int error = ensureWinsock()) return error;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int error = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (error != 0) return error;
  if (found == nullptr) return WSAHOST_NOT_FOUND;
  // Only the first IPv4 address found is used, and it is returned in host byte order.
  address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(found);
  return 0;
}

int createStreamSocket(SocketHandle& socket) {
  if (const int error = ensureWinsock()) return error;
  const SOCKET created = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (created == INVALID_SOCKET) return WSAGetLastError();
  // The loop's WSAAsyncSelect does this too; a socket that is not watched must not block either.
  u_long nonBlocking = 1;
  if (ioctlsocket(created, FIONBIO, &nonBlocking) != 0) {
    const int error = WSAGetLastError();
    closesocket(created);
    return error;
  }
  socket = static_cast<SocketHandle>(created);
  return 0;
}

int startConnect(SocketHandle socket, std::uint32_t address, std::uint16_t port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(address);
  target.sin_port = htons(port);
  if (::connect(static_cast<SOCKET>(socket), reinterpret_cast<const sockaddr*>(&target),
                sizeof target) == 0) {
    return 0;
  }
  const int error = WSAGetLastError();
  // On a non-blocking socket, connect usually reports WSAEWOULDBLOCK, which means it is under way;
  // that counts as success here, and the outcome arrives later as an FD_CONNECT notification.
  return error == WSAEWOULDBLOCK ? 0 : error;
}

void closeSocket(SocketHandle socket) { closesocket(static_cast<SOCKET>(socket)); }

int sendSome(SocketHandle socket, const char* data, std::size_t size, std::size_t& done) {
  done = 0;
  // send takes an int length, so each call moves at most 64 KiB, and done tells how much actually
  // went.
  const int chunk = size > 0x10000 ? 0x10000 : static_cast<int>(size);
  const int sent = ::send(static_cast<SOCKET>(socket), data, chunk, 0);
  if (sent == SOCKET_ERROR) return WSAGetLastError();
  done = static_cast<std::size_t>(sent);
  return 0;
}

int receiveSome(SocketHandle socket, char* data, std::size_t size, std::size_t& done) {
  done = 0;
  const int chunk = size > 0x10000 ? 0x10000 : static_cast<int>(size);
  const int got = ::recv(static_cast<SOCKET>(socket), data, chunk, 0);
  // A result of 0 with done 0 means the peer closed the connection; WSAEWOULDBLOCK means nothing
  // is waiting yet.
  if (got == SOCKET_ERROR) return WSAGetLastError();
  done = static_cast<std::size_t>(got);
  return 0;
}

}  // namespace platform::socket_io
