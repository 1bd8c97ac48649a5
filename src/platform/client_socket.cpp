#include "platform/client_socket.h"

#include <utility>

namespace platform {

ClientSocket::ClientSocket(EventLoop& loop) : m_loop(loop), m_socket(socket_io::kInvalidSocket) {}

ClientSocket::~ClientSocket() { release(); }

void ClientSocket::open(const std::string& host, std::uint16_t port) {
  close();
  const std::uint64_t attempt = ++m_attempt;
  m_received.clear();
  m_state = State::Connecting;

  std::uint32_t address = 0;
  int error = socket_io::resolveIpv4(host, address);
  if (error == 0) error = socket_io::createStreamSocket(m_socket);
  if (error == 0) {
    // Watch first: on Windows that makes the socket non-blocking, and the connect outcome is
    // reported only to a socket that asked for it before connecting.
    m_loop.watchSocket(m_socket, [this](SocketEvent event, int code) { onSocketEvent(event, code); });
    error = socket_io::startConnect(m_socket, address, port);
  }
  if (error == 0) return;

  release();
  // The owner may be in the middle of its own bookkeeping around open(): report later.
  m_loop.post(m_liveness.token().guard([this, attempt, error] {
    if (m_attempt != attempt || m_state != State::Connecting) return;
    m_state = State::Idle;
    fail(error, false);
  }));
}

void ClientSocket::close() {
  const bool wasConnected = m_state == State::Connected;
  release();
  m_state = State::Idle;
  if (wasConnected && onDisconnect) onDisconnect();
}

bool ClientSocket::send(std::string_view bytes) {
  if (m_state != State::Connected) return false;
  while (!bytes.empty()) {
    std::size_t sent = 0;
    const int result = socket_io::sendSome(m_socket, bytes.data(), bytes.size(), sent);
    // A failure here shows up again as an event from the loop, which ends the connection.
    if (result != 0) return false;
    bytes.remove_prefix(sent);
  }
  return true;
}

std::string ClientSocket::receiveAvailable() { return std::exchange(m_received, std::string()); }

void ClientSocket::onSocketEvent(SocketEvent event, int error) {
  switch (event) {
    case SocketEvent::Connected:
      m_state = State::Connected;
      if (onConnect) onConnect();
      return;
    case SocketEvent::Readable: {
      const std::size_t before = m_received.size();
      const int readError = readWaiting();
      if (readError != 0) {
        const bool wasConnected = m_state == State::Connected;
        release();
        m_state = State::Idle;
        fail(readError, wasConnected);
        return;
      }
      if (m_received.size() != before && onRead) onRead();
      return;
    }
    case SocketEvent::Closed: {
      release();
      m_state = State::Idle;
      if (onDisconnect) onDisconnect();
      return;
    }
    case SocketEvent::Error: {
      const bool wasConnected = m_state == State::Connected;
      release();
      m_state = State::Idle;
      fail(error, wasConnected);
      return;
    }
  }
}

int ClientSocket::readWaiting() {
  // A peer that sends without pause must not hold the UI thread: what is left is reported again
  // at the loop's next turn.
  constexpr int kMaxReadsPerEvent = 16;
  char buffer[4096];
  for (int reads = 0; reads < kMaxReadsPerEvent; ++reads) {
    std::size_t got = 0;
    const int result = socket_io::receiveSome(m_socket, buffer, sizeof buffer, got);
    if (result == socket_io::kWouldBlock) return 0;
    if (result != 0) return result;
    // The end of the stream: the loop reports Closed once the data is fetched.
    if (got == 0) return 0;
    m_received.append(buffer, got);
  }
  return 0;
}

void ClientSocket::release() {
  if (m_socket == socket_io::kInvalidSocket) return;
  m_loop.unwatchSocket(m_socket);
  socket_io::closeSocket(m_socket);
  m_socket = socket_io::kInvalidSocket;
}

void ClientSocket::fail(int error, bool wasConnected) {
  // The handlers may reopen this socket or close it: everything above is settled already, and
  // the disconnect belongs to the connection that failed, not to a new one.
  const std::uint64_t attempt = m_attempt;
  if (onError) onError(error);
  if (wasConnected && m_attempt == attempt && onDisconnect) onDisconnect();
}

}  // namespace platform
