// The probe connection on the system's own loop against the real demo backend's probe, which
// checks the challenge answer itself and logs "answer ok". Linux only (the backend is started
// as a child process); skipped when python3 or its cryptography module is missing.

#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/factory.h"
#include "platform/fake_host_resolver.h"
#include "platform/fakes.h"
#include "servers/server_connection.h"

// Declared here so posix_spawnp can hand the test's own environment, including the PATH it
// searches for python3, to the child.
extern char** environ;

namespace servers {
namespace {

// The backend as a child process on free loopback ports; stopped (SIGTERM) and reaped when
// the object goes, so a failing test leaves nothing running.
class DemoBackend {
 public:
  // If pipe fails, both pid and fd stay at -1. poll ignores a negative fd, so readyLine then just
  // waits out its time and returns an empty string. If only the spawn fails, the read end sees end
  // of file at once.
  explicit DemoBackend(const std::string& logPath) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes into the pipe so the test can read the backend's ready
    // line. The child also drops its copy of the read end.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = std::string(LAUNCHER_DEMO_DIR) + "/backend/server.py";
    // Port 0 and probe base 0 leave the choice of ports to the backend, which reports them on its
    // ready line.
    const char* argv[] = {"python3", script.c_str(), "--port", "0", "--probe-base", "0",
                          "--log", logPath.c_str(), nullptr};
    if (posix_spawnp(&m_pid, "python3", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    m_out = out[0];
  }
  // SIGTERM, then a blocking waitpid so the child is reaped before the pipe is closed.
  ~DemoBackend() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
    if (m_out >= 0) ::close(m_out);
  }

  // The "ready ..." line, or empty when none came within the time.
  std::string readyLine(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{m_out, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t got = ::read(m_out, buffer, sizeof buffer);
      if (got <= 0) return {};
      text.append(buffer, std::size_t(got));
      const auto at = text.find("ready ");
      if (at != std::string::npos && text.find('\n', at) != std::string::npos)
        return text.substr(at, text.find('\n', at) - at);
    }
    return {};
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
};

// atoi stops at the first non-digit: "ready probe=8101 web=8000" with key "probe=" gives 8101. A
// missing key gives 0, which the caller's ASSERT_GT rejects.
int portAfter(const std::string& line, const std::string& key) {
  const auto at = line.find(key);
  return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + key.size());
}

// A file that cannot be opened yields an empty string, so a missing log simply fails the "answer
// ok" search.
std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ProbeDemoBackend, AnswersTheRealChallenge) {
  if (std::system("python3 -c 'import cryptography' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 with the cryptography module is not available";
  // mkdtemp fills in the X's in place, so the template must be a writable array.
  char dir[] = "/tmp/probe_backend_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string log = std::string(dir) + "/backend.log";
  std::string line;
  int port = 0;
  {
    // Scoped so the backend is stopped and reaped before the log is read for the final checks and
    // removed.
    DemoBackend backend(log);
    line = backend.readyLine(std::chrono::seconds(20));
    ASSERT_FALSE(line.empty()) << "the backend did not report ready";
    port = portAfter(line, "probe=");
    ASSERT_GT(port, 0) << line;

    auto loop = platform::makeEventLoop();
    base::ThreadJobRunner jobs;
    platform::ScriptedMessageBoxes boxes;
    core::SharedState shared;
    TServerInfo info{shared, [] { return std::string(); }};
    TMessageCoder coder;
    // ProbeFields holds references to these locals; the connection writes into them and the test
    // reads them after the loop stops.
    bool connected = false, trying = false, needToken = false, atCheck = false;
    std::string buffer, newAccount;
    std::uint8_t code = 0;
    std::vector<std::string> texts;
    // The resolver has no entries, which is enough because the host is a literal address. Only
    // status texts are recorded; the button callback is ignored.
    TServerConnection conn(
        shared, info, coder,
        ProbeFields{connected, trying, needToken, buffer, code, atCheck, newAccount},
        ProbeServices{*loop, jobs, std::make_shared<platform::FakeHostResolver>(), boxes, {},
                      [&](StatusKind, const std::string& t) { texts.push_back(t); },
                      [](bool) {}},
        std::make_unique<ClientProbeSocket>(*loop));
    TServerItem& e = info.ServerList().Add();
    e.Host = "127.0.0.1";
    // No proxy port is set, so the connection goes to the entry's own port, here the backend's
    // probe port.
    e.Port = port;
    e.DisplayName = "奥林一服";
    ServerNodeRef node{&e, 0};
    conn.ConnectServer(&node);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Each 20 ms it rereads the log and stops the loop once the backend logged its check or 15 s
    // have passed. Without this the loop would run for ever.
    platform::Timer poll(*loop, std::chrono::milliseconds(20), [&] {
      if (fileText(log).find("answer ok") != std::string::npos ||
          std::chrono::steady_clock::now() > deadline)
        loop->terminate();
    });
    poll.setEnabled(true);
    loop->run();
    EXPECT_FALSE(needToken);
    // The answer packet used sequence digit 0, so the next one is 1.
    EXPECT_EQ(code, 1);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "正在连接服务器");
    EXPECT_EQ(texts.back(), "服务器状态良好");
    conn.Close();
  }
  // The backend is stopped by now, so nothing more is written to the log.
  const std::string text = fileText(log);
  EXPECT_NE(text.find("answer ok"), std::string::npos) << text;
  EXPECT_EQ(text.find("answer wrong"), std::string::npos) << text;
  std::remove(log.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace servers

#endif  // _WIN32
