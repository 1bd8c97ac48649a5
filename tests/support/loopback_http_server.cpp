#include "support/loopback_http_server.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace test_support {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket s) { closesocket(s); }
constexpr int kSendFlags = 0;
struct WinsockScope {
  WinsockScope() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockScope() { WSACleanup(); }
};
#else
using Socket = int;
const Socket kNoSocket = -1;
void closeSocket(Socket s) { ::close(s); }
// MSG_NOSIGNAL makes a send to a peer that has gone return an error instead of raising SIGPIPE, so
// Reply::send can report false.
constexpr int kSendFlags = MSG_NOSIGNAL;
// Empty on POSIX so the function-local statics below compile on both platforms.
struct WinsockScope {};
#endif

// The class keeps sockets as std::intptr_t; this turns them back into the platform type.
Socket toSocket(std::intptr_t s) { return static_cast<Socket>(s); }

// Waits up to ms for s to become readable.
bool readable(Socket s, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  // Example: ms = 20 gives {0, 20000}, ms = 1500 gives {1, 500000}.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  return select(int(s) + 1, &set, nullptr, nullptr, &tv) > 0;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips spaces and tabs from both ends and also a trailing '\r'.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return std::string(s);
}

// Port 0 lets the system pick a free port; getsockname reads the chosen one back into *boundPort.
// On failure the socket is closed before throwing.
Socket bindLoopback(std::uint16_t port, std::uint16_t* boundPort) {
  Socket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == kNoSocket) throw std::runtime_error("loopback server: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t size = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    closeSocket(s);
    throw std::runtime_error("loopback server: cannot bind 127.0.0.1");
  }
  *boundPort = ntohs(address.sin_port);
  return s;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equalsNoCase(n, name)) return v;
  }
  return std::nullopt;
}

bool LoopbackHttpServer::Reply::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // Sends at most 64 KiB per call and loops on partial sends until every byte is out.
    const int chunk = int(std::min<std::size_t>(bytes.size(), 64 * 1024));
    const int sent = ::send(toSocket(m_socket), bytes.data(), chunk, kSendFlags);
    if (sent <= 0) return false;
    bytes.remove_prefix(std::size_t(sent));
  }
  return true;
}

void LoopbackHttpServer::Reply::stall(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_server.m_lock);
  // The predicate returns at once if the server is already stopping, and it rechecks after
  // spurious wakeups.
  m_server.m_stopped.wait_for(lock, limit, [this] { return m_server.m_stop; });
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : m_handler(std::move(handler)) {
  // Static, so Winsock is started once for the process and cleaned up at exit.
  [[maybe_unused]] static WinsockScope winsock;
  Socket s = bindLoopback(0, &m_port);
  // Up to 16 connections can queue while one is being served.
  if (listen(s, 16) != 0) {
    closeSocket(s);
    throw std::runtime_error("loopback server: cannot listen");
  }
  m_listener = std::intptr_t(s);
  m_thread = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stop = true;
  }
  m_stopped.notify_all();
  // The join comes before closing the listener, so serve() never touches a closed socket.
  m_thread.join();
  closeSocket(toSocket(m_listener));
}

std::string LoopbackHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_requests;
}

std::string LoopbackHttpServer::answer(
    int status, std::string_view body,
    const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Answer\r\n";
  bool hasLength = false;
  for (const auto& [n, v] : headers) {
    out += n + ": " + v + "\r\n";
    hasLength = hasLength || equalsNoCase(n, "Content-Length");
  }
  // A caller's own Content-Length is kept as given, even if it differs from the body size.
  if (!hasLength) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

std::uint16_t LoopbackHttpServer::closedPort() {
  [[maybe_unused]] static WinsockScope winsock;
  std::uint16_t port = 0;
  // The port stays free only until something else binds it.
  closeSocket(bindLoopback(0, &port));
  return port;
}

bool LoopbackHttpServer::stopping() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_stop;
}

void LoopbackHttpServer::serve() {
  const Socket listener = toSocket(m_listener);
  while (!stopping()) {
    // The 20 ms wait lets the loop notice m_stop between connections.
    if (!readable(listener, 20)) continue;
    Socket client = accept(listener, nullptr, nullptr);
    if (client == kNoSocket) continue;
    serveConnection(std::intptr_t(client));
    closeSocket(client);
  }
}

void LoopbackHttpServer::serveConnection(std::intptr_t socket) {
  const Socket s = toSocket(socket);
  Reply reply(*this, socket);
  std::string data;
  std::size_t headerEnd = std::string::npos;
  char buffer[16 * 1024];
  // Waits in 20 ms slices and appends one recv's worth of data. Returns false when the peer
  // closes, on error, or when the server stops.
  auto receiveMore = [&]() {
    while (!stopping()) {
      if (!readable(s, 20)) continue;
      const int n = recv(s, buffer, int(sizeof buffer), 0);
      if (n <= 0) return false;
      data.append(buffer, std::size_t(n));
      return true;
    }
    return false;
  };
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (!receiveMore()) return;
    // Not HTTP (a TLS greeting, say): say so in HTTP and hang up.
    if (!data.empty() && !(data[0] >= 'A' && data[0] <= 'Z')) {
      reply.send(answer(400, "not HTTP"));
      return;
    }
  }

  RecordedRequest request;
  std::string_view head(data.data(), headerEnd);
  // Example: "GET /a?b HTTP/1.1" gives method "GET" and target "/a?b".
  const auto lineEnd = head.find("\r\n");
  const std::string_view requestLine = head.substr(0, lineEnd);
  const auto firstSpace = requestLine.find(' ');
  const auto secondSpace = requestLine.find(' ', firstSpace + 1);
  request.method = std::string(requestLine.substr(0, firstSpace));
  request.target = std::string(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
  head = lineEnd == std::string_view::npos ? std::string_view{} : head.substr(lineEnd + 2);
  while (!head.empty()) {
    const auto end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 2);
    const auto colon = line.find(':');
    // Header lines without a colon are skipped.
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  std::size_t length = 0;
  // Without Content-Length the body is empty.
  if (auto value = request.header("Content-Length")) length = std::stoul(*value);
  // The body starts at headerEnd + 4, past the blank line. Reading continues until length body
  // bytes are held, and any bytes after them are ignored.
  while (data.size() - (headerEnd + 4) < length) {
    if (!receiveMore()) return;
  }
  request.body = data.substr(headerEnd + 4, length);

  {
    // The request is recorded before the handler runs, so requests() shows it even while the
    // handler stalls.
    std::lock_guard<std::mutex> lock(m_lock);
    m_requests.push_back(request);
  }
  m_handler(request, reply);
}

}  // namespace test_support
