#pragma once
// A small HTTP/1.1 server on 127.0.0.1 and a free port, for tests of HTTP clients. Each test
// gives it a handler that answers one request at a time (or stalls); the server records every
// request it read. Connections are served one after another on the server's own thread and
// closed after each answer. Destruction stops the thread, ending any stall, and joins it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (without regard to case).
  std::optional<std::string> header(std::string_view name) const;
};

class LoopbackHttpServer {
 public:
  // What a handler uses to answer the connection it was given.
  class Reply {
   public:
    // Writes raw bytes; false once the client has gone.
    bool send(std::string_view bytes);
    // Holds the connection open without sending until the server stops or the time passes
    // (a server that never answers, or stops half-way).
    void stall(std::chrono::milliseconds limit = std::chrono::minutes(1));

   private:
    friend class LoopbackHttpServer;
    Reply(LoopbackHttpServer& server, std::intptr_t socket) : m_server(server), m_socket(socket) {}
    LoopbackHttpServer& m_server;
    std::intptr_t m_socket;
  };
  using Handler = std::function<void(const RecordedRequest&, Reply&)>;

  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return m_port; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string url(std::string_view path) const;
  std::vector<RecordedRequest> requests() const;

  // A whole answer with Content-Length and "Connection: close"; extra headers as given.
  static std::string answer(int status, std::string_view body,
                            const std::vector<std::pair<std::string, std::string>>& headers = {});
  // A loopback port nobody listens on (bound once, then closed).
  static std::uint16_t closedPort();

 private:
  void serve();
  void serveConnection(std::intptr_t socket);
  bool stopping() const;

  Handler m_handler;
  std::intptr_t m_listener = -1;
  std::uint16_t m_port = 0;
  mutable std::mutex m_lock;
  std::condition_variable m_stopped;
  bool m_stop = false;
  std::vector<RecordedRequest> m_requests;
  std::thread m_thread;
};

}  // namespace test_support
