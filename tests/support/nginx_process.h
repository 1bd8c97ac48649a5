#pragma once
// nginx on a free loopback port serving a folder, as an operator's ordinary static server, for
// tests and benchmarks. It runs in the foreground as one process with every path it writes
// inside a prefix folder, and is stopped and reaped with the object. POSIX only.

#ifndef _WIN32

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/http_client.h"

namespace testing_support {

namespace fs = std::filesystem;

// The nginx program, empty when it is not installed.
inline std::string nginxProgram() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
    if (fs::exists(p)) return p;
  }
  return {};
}

// A port nothing listens on right now (nginx binds it a moment later).
inline int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// nginx in the foreground as one process, with every path it writes inside `prefix`; stopped
// and reaped with the object.
class NginxServer {
 public:
  // serverDirectives go into the server block as they stand (e.g. "limit_rate 100m;").
  NginxServer(const std::string& program, const fs::path& prefix, const fs::path& root,
              const std::string& serverDirectives = {}) {
    m_port = freeLoopbackPort();
    const fs::path conf = prefix / "nginx.conf";
    std::ofstream(conf) << "daemon off;\nmaster_process off;\npid " << (prefix / "nginx.pid")
                        << ";\nerror_log " << (prefix / "error.log") << ";\n"
                        << "events {}\nhttp {\n  access_log " << (prefix / "access.log") << ";\n"
                        << "  client_body_temp_path " << (prefix / "body") << ";\n"
                        << "  proxy_temp_path " << (prefix / "proxy") << ";\n"
                        << "  fastcgi_temp_path " << (prefix / "fastcgi") << ";\n"
                        << "  uwsgi_temp_path " << (prefix / "uwsgi") << ";\n"
                        << "  scgi_temp_path " << (prefix / "scgi") << ";\n"
                        << "  sendfile on;\n  types { application/zip zip; application/json json; }\n"
                        << "  server {\n    listen 127.0.0.1:" << m_port << ";\n    root "
                        << root << ";\n    " << serverDirectives << "\n  }\n}\n";
    const std::string command = "echo $$; exec '" + program + "' -p '" + prefix.string() +
                                "' -c '" + conf.string() + "' 2>&1";
    m_pipe = ::popen(command.c_str(), "r");
    if (!m_pipe) return;
    char line[64] = {};
    if (std::fgets(line, sizeof line, m_pipe)) m_pid = std::atoi(line);
  }
  ~NginxServer() {
    if (m_pid > 0) ::kill(m_pid, SIGTERM);
    if (m_pipe) ::pclose(m_pipe);
  }
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  // Waits until a request is answered; false when nginx did not come up.
  bool waitReady(platform::HttpClient& http, const std::string& path) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      const auto r = http.send(platform::HttpRequest::get(baseUrl() + path));
      if (!r.failed()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  FILE* m_pipe = nullptr;
  int m_pid = -1;
  int m_port = 0;
};

}  // namespace testing_support

#endif  // _WIN32
