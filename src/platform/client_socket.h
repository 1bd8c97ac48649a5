#pragma once
// A non-blocking TCP client connection driven by the UI thread's loop: open() starts the
// connection and returns at once (only the name look-up may block briefly), and the outcome
// arrives later as events. Everything, the events included, happens on the UI thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/liveness.h"
#include "platform/event_loop.h"

namespace platform {

class ClientSocket {
 public:
  explicit ClientSocket(EventLoop& loop);
  // Closes without running any handler.
  ~ClientSocket();
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;

  // Handlers, set by the owner; each may call any member, open() and close() included.
  // onError gets the system's code (WSA codes on Windows, errno values elsewhere; a failed
  // name look-up gives WSAHOST_NOT_FOUND there and EHOSTUNREACH here). A connection that was
  // up and breaks reports onError, then onDisconnect.
  std::function<void()> onConnect;
  std::function<void()> onRead;  // fetch the data with receiveAvailable()
  std::function<void()> onDisconnect;
  std::function<void(int code)> onError;

  // Starts connecting to host (a name or dotted IPv4 address) and port, after closing any
  // earlier connection as close() does. Failures, even immediate ones, arrive as onError from
  // the loop, never from inside open().
  void open(const std::string& host, std::uint16_t port);

  // Ends the connection. An established one reports onDisconnect before close() returns; an
  // attempt still under way is abandoned silently.
  void close();

  bool connecting() const { return m_state == State::Connecting; }
  // From onConnect until onDisconnect or onError.
  bool connected() const { return m_state == State::Connected; }

  // Hands bytes to the system while connected. Returns false when not connected or when the
  // system did not take all of them (its send buffer is full or the connection broke).
  bool send(std::string_view bytes);

  // The bytes received so far and not yet fetched.
  std::string receiveAvailable();

 private:
  enum class State { Idle, Connecting, Connected };

  void onSocketEvent(SocketEvent event, int error);
  // Reads everything the system holds; returns 0 or the error that broke the connection.
  int readWaiting();
  // Unwatches and closes the handle; no handler runs.
  void release();
  // Runs onError (then onDisconnect if the connection had been up) for a connection that ended.
  void fail(int error, bool wasConnected);

  EventLoop& m_loop;
  SocketHandle m_socket;
  State m_state = State::Idle;
  std::string m_received;
  // Counts open() calls so a failure posted for an earlier attempt is dropped.
  std::uint64_t m_attempt = 0;
  // Lets closures posted to the loop tell whether this object still exists.
  base::Liveness m_liveness;
};

// The system calls behind ClientSocket, one implementation per platform.
namespace socket_io {

extern const SocketHandle kInvalidSocket;

// Resolves host to an IPv4 address (host byte order). Returns 0 or the error code.
int resolveIpv4(const std::string& host, std::uint32_t& address);
// Creates a TCP socket. Returns 0 or the error code.
int createStreamSocket(SocketHandle& socket);
// Starts a connect on a socket the loop already watches (so it is non-blocking). Returns 0 when
// the connection is under way or made, else the error code.
int startConnect(SocketHandle socket, std::uint32_t address, std::uint16_t port);
void closeSocket(SocketHandle socket);
// Return 0, kWouldBlock, or the error code; `done` is the number of bytes moved.
extern const int kWouldBlock;
int sendSome(SocketHandle socket, const char* data, std::size_t size, std::size_t& done);
// done == 0 with result 0 means the peer closed the stream.
int receiveSome(SocketHandle socket, char* data, std::size_t size, std::size_t& done);

}  // namespace socket_io

}  // namespace platform
