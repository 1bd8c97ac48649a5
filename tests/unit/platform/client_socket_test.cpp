// The client socket on the system's own loop (poll() natively, WSAAsyncSelect under Wine),
// against a loopback server that each test starts on a thread and always stops and joins.

#include "platform/client_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/factory.h"
#include "platform/fakes.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace platform {
namespace {

#ifdef _WIN32
using RawSocket = SOCKET;
const RawSocket kNoRawSocket = INVALID_SOCKET;
constexpr int kRefused = WSAECONNREFUSED;
void closeRaw(RawSocket s) { closesocket(s); }
void startSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  ASSERT_TRUE(started);
}
#else
using RawSocket = int;
const RawSocket kNoRawSocket = -1;
constexpr int kRefused = ECONNREFUSED;
void closeRaw(RawSocket s) { ::close(s); }
void startSockets() {}
#endif

// A blocking listener on 127.0.0.1 at a free port, serving one connection with `serve` on its
// own thread. stop() (also run by the destructor) ends a pending accept and wakes a serve that
// waits on its connection, then joins, so a failing test cannot hang here.
class LoopbackServer {
 public:
  using Serve = std::function<void(RawSocket connection)>;

  explicit LoopbackServer(Serve serve) {
    startSockets();
    m_listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_listener == kNoRawSocket) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 1) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    m_port = ntohs(address.sin_port);
    if (!serve) return;  // a port that refuses once the listener is gone
    m_thread = std::thread([this, serve = std::move(serve)] {
      const RawSocket connection = ::accept(m_listener, nullptr, nullptr);
      if (connection == kNoRawSocket) return;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stopping) {
          closeRaw(connection);
          return;
        }
        m_connection = connection;
      }
      serve(connection);
      std::lock_guard<std::mutex> lock(m_lock);
      closeRaw(connection);
      m_connection = kNoRawSocket;
    });
  }

  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return m_port; }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_stopping = true;
#ifdef _WIN32
      if (m_connection != kNoRawSocket) ::shutdown(m_connection, SD_BOTH);
#else
      if (m_connection != kNoRawSocket) ::shutdown(m_connection, SHUT_RDWR);
#endif
    }
    if (m_listener != kNoRawSocket) {
#ifndef _WIN32
      ::shutdown(m_listener, SHUT_RDWR);  // wakes accept(); closing alone does not on Linux
#endif
      closeRaw(m_listener);
      m_listener = kNoRawSocket;
    }
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  RawSocket m_listener = kNoRawSocket;
  std::uint16_t m_port = 0;
  std::mutex m_lock;  // guards m_connection and m_stopping
  RawSocket m_connection = kNoRawSocket;
  bool m_stopping = false;
  std::thread m_thread;
};

std::string receiveExactly(RawSocket connection, std::size_t size) {
  std::string data;
  char buffer[1024];
  while (data.size() < size) {
    const int got = ::recv(connection, buffer, static_cast<int>(sizeof buffer), 0);
    if (got <= 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  return data;
}

void sendAll(RawSocket connection, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const int sent =
        ::send(connection, data.data() + done, static_cast<int>(data.size() - done), 0);
    if (sent <= 0) return;
    done += static_cast<std::size_t>(sent);
  }
}

// Waits for the client to close, so the server never closes first by accident.
void waitForPeerClose(RawSocket connection) {
  char buffer[256];
  while (::recv(connection, buffer, static_cast<int>(sizeof buffer), 0) > 0) {
  }
}

// A real loop with a client socket that writes down its events; a 5 s timer ends a run that a
// fault would leave waiting.
class ClientSocketTest : public ::testing::Test {
 protected:
  ClientSocketTest() : m_loop(makeEventLoop()), m_socket(*m_loop) {
    m_socket.onConnect = [this] { m_events.push_back("connect"); };
    m_socket.onRead = [this] { m_received += m_socket.receiveAvailable(); };
    m_socket.onDisconnect = [this] {
      m_events.push_back("disconnect");
      m_loop->terminate();
    };
    m_socket.onError = [this](int code) {
      m_events.push_back("error");
      m_errorCode = code;
      m_loop->terminate();
    };
  }

  void runLoop() {
    bool timedOut = false;
    Timer deadline(*m_loop, std::chrono::seconds(5), [&] {
      timedOut = true;
      m_loop->terminate();
    });
    deadline.setEnabled(true);
    m_loop->run();
    EXPECT_FALSE(timedOut) << "no end of the connection within 5 s";
  }

  std::unique_ptr<EventLoop> m_loop;
  ClientSocket m_socket;
  std::vector<std::string> m_events;
  std::string m_received;
  int m_errorCode = 0;
};

using Events = std::vector<std::string>;

TEST_F(ClientSocketTest, EchoArrivesAndTheServersCloseEndsTheConnection) {
  LoopbackServer server([](RawSocket connection) {
    sendAll(connection, receiveExactly(connection, 4));
  });
  ASSERT_NE(server.port(), 0);
  m_socket.onConnect = [this] {
    m_events.push_back("connect");
    EXPECT_TRUE(m_socket.connected());
    EXPECT_TRUE(m_socket.send("ping"));
  };
  m_socket.open("127.0.0.1", server.port());
  EXPECT_TRUE(m_socket.connecting());
  runLoop();
  EXPECT_EQ(m_events, (Events{"connect", "disconnect"}));
  EXPECT_EQ(m_received, "ping");
  EXPECT_FALSE(m_socket.connected());
}

// The close can overtake the last read notification; the bytes before it must still arrive.
TEST_F(ClientSocketTest, DataSentRightBeforeTheServerClosesIsNotLost) {
  std::string payload;
  for (int i = 0; i < 100'000; ++i) payload += static_cast<char>('a' + i % 26);
  LoopbackServer server([&payload](RawSocket connection) { sendAll(connection, payload); });
  ASSERT_NE(server.port(), 0);
  m_socket.open("localhost", server.port());
  runLoop();
  EXPECT_EQ(m_events, (Events{"connect", "disconnect"}));
  EXPECT_EQ(m_received.size(), payload.size());
  EXPECT_TRUE(m_received == payload);
}

TEST_F(ClientSocketTest, ClosedPortReportsRefusalAndNoConnection) {
  std::uint16_t port = 0;
  {
    LoopbackServer closed(nullptr);
    port = closed.port();
  }
  ASSERT_NE(port, 0);
  m_socket.open("127.0.0.1", port);
  runLoop();
  EXPECT_EQ(m_events, (Events{"error"}));
  EXPECT_EQ(m_errorCode, kRefused);
  EXPECT_FALSE(m_socket.connected());
}

TEST_F(ClientSocketTest, UnknownHostReportsAnErrorFromTheLoopNotFromOpen) {
  m_socket.open("no-such-host.invalid", 80);
  EXPECT_TRUE(m_events.empty());
  runLoop();
  EXPECT_EQ(m_events, (Events{"error"}));
  EXPECT_NE(m_errorCode, 0);
}

// The owner may close the connection from inside a handler, which unwatches the socket while
// the loop is delivering its event.
TEST_F(ClientSocketTest, CloseInsideTheReadHandlerDisconnectsAtOnceAndSilencesTheSocket) {
  LoopbackServer server([](RawSocket connection) {
    sendAll(connection, "hello");
    waitForPeerClose(connection);
  });
  ASSERT_NE(server.port(), 0);
  m_socket.onRead = [this] {
    m_received += m_socket.receiveAvailable();
    m_socket.close();
    m_events.push_back("closed");
  };
  m_socket.open("127.0.0.1", server.port());
  runLoop();
  EXPECT_EQ(m_events, (Events{"connect", "disconnect", "closed"}));
  EXPECT_EQ(m_received, "hello");
  EXPECT_FALSE(m_socket.send("late"));
}

TEST_F(ClientSocketTest, AbandonedAttemptStaysSilentAndANewOneConnects) {
  LoopbackServer refused(nullptr);
  const std::uint16_t refusedPort = refused.port();
  refused.stop();
  LoopbackServer server([](RawSocket connection) { waitForPeerClose(connection); });
  ASSERT_NE(server.port(), 0);
  m_socket.open("127.0.0.1", refusedPort);
  m_socket.open("127.0.0.1", server.port());  // replaces the attempt bound to fail
  m_socket.onConnect = [this] {
    m_events.push_back("connect");
    m_socket.close();
  };
  runLoop();
  EXPECT_EQ(m_events, (Events{"connect", "disconnect"}));
}

TEST(ManualEventLoopSockets, UnwatchInsideTheHandlerIsSafeAndLaterEventsAreDropped) {
  ManualEventLoop loop;
  const SocketHandle handle = 42;
  std::vector<SocketEvent> seen;
  // The capture lives in the handler: using it after the unwatch shows the handler was kept
  // alive while it ran.
  const std::string name(64, 'x');
  loop.watchSocket(handle, [&loop, &seen, name, handle](SocketEvent event, int) {
    loop.unwatchSocket(handle);
    seen.push_back(event);
    EXPECT_EQ(name.size(), 64u);
  });
  EXPECT_TRUE(loop.fireSocketEvent(handle, SocketEvent::Readable));
  EXPECT_FALSE(loop.isSocketWatched(handle));
  EXPECT_FALSE(loop.fireSocketEvent(handle, SocketEvent::Closed));
  EXPECT_EQ(seen, (std::vector<SocketEvent>{SocketEvent::Readable}));
}

// The socket's own bookkeeping on a fake loop: which events end it, and what each reports.
TEST(ClientSocketEvents, ErrorAfterConnectReportsErrorThenDisconnect) {
  LoopbackServer server([](RawSocket connection) { waitForPeerClose(connection); });
  ASSERT_NE(server.port(), 0);
  ManualEventLoop loop;
  ClientSocket socket(loop);
  std::vector<std::string> events;
  socket.onConnect = [&] { events.push_back("connect"); };
  socket.onDisconnect = [&] { events.push_back("disconnect"); };
  socket.onError = [&](int code) { events.push_back("error " + std::to_string(code)); };
  socket.open("127.0.0.1", server.port());  // only started: the fake loop decides the outcome
  loop.runPending();
  ASSERT_TRUE(socket.connecting());
  ASSERT_EQ(loop.watchedSockets().size(), 1u);
  const SocketHandle watched = loop.watchedSockets().front();
  loop.fireSocketEvent(watched, SocketEvent::Connected);
  EXPECT_TRUE(socket.connected());
  loop.fireSocketEvent(watched, SocketEvent::Error, 10054);
  EXPECT_EQ(events, (std::vector<std::string>{"connect", "error 10054", "disconnect"}));
  EXPECT_FALSE(loop.isSocketWatched(watched));
  EXPECT_FALSE(socket.connected());
}

}  // namespace
}  // namespace platform
