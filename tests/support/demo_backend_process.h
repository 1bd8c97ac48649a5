#pragma once
// The demo backend (demo/backend/server.py) as a child process on free loopback ports, serving
// a folder of update files, for tests and benchmarks that need a real, misbehaving HTTP server.
// The shell prints its own process number and then becomes the backend, so the object can stop
// it (SIGTERM) and reap it whatever the caller did. POSIX only.

#ifndef _WIN32

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace testing_support {

class DemoBackendProcess {
 public:
  // extraArguments go to the backend as they stand (e.g. "--cocospc").
  DemoBackendProcess(const std::string& demoDir, const std::string& updatesDir,
                     const std::string& extraArguments = {}) {
    const std::string command = "echo $$; exec python3 '" + demoDir +
                                "/backend/server.py' --port 0 --probe-base 0 --updates '" +
                                updatesDir + "' " + extraArguments + " 2>&1";
    m_pipe = ::popen(command.c_str(), "r");
    if (!m_pipe) return;
    const std::string text = readUntil("ready ", std::chrono::seconds(20));
    m_pid = std::atoi(text.c_str());
    const auto at = text.find("ready http://");
    if (at != std::string::npos) {
      const auto end = text.find(' ', at + 6);
      m_baseUrl = text.substr(at + 6, end - at - 6);
    }
  }
  ~DemoBackendProcess() {
    if (m_pid > 0) ::kill(m_pid, SIGTERM);
    if (m_pipe) ::pclose(m_pipe);
  }
  DemoBackendProcess(const DemoBackendProcess&) = delete;
  DemoBackendProcess& operator=(const DemoBackendProcess&) = delete;

  // "http://127.0.0.1:<port>", empty when the backend did not come up.
  const std::string& baseUrl() const { return m_baseUrl; }

  // Whether python3 with the cryptography module (which the backend needs) is installed.
  static bool available() {
    return std::system("python3 -c 'import cryptography' >/dev/null 2>&1") == 0;
  }

 private:
  std::string readUntil(const std::string& marker, std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::string text;
    const int fd = ::fileno(m_pipe);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, std::size_t(got));
      const auto at = text.find(marker);
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) break;
    }
    return text;
  }

  FILE* m_pipe = nullptr;
  int m_pid = -1;
  std::string m_baseUrl;
};

}  // namespace testing_support

#endif  // _WIN32
