// The Windows loop's socket notifications when a handler fails while something else dispatches
// the thread's messages (a message box or dialog runs its own loop): the failure is reported to
// the trace where it happened, and the notifications after it keep arriving.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/client_socket.h"
#include "platform/factory.h"
#include "support/trace_recorder.h"

namespace {

// Dispatches the thread's messages the way a modal loop does, outside the launcher's loop,
// until done() or the time is up.
template <class Done>
void dispatchLikeAModalLoop(Done done, DWORD milliseconds) {
  const DWORD start = GetTickCount();
  while (!done() && GetTickCount() - start < milliseconds) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(5);
  }
}

TEST(Win32LoopSockets, AFailingHandlerIsReportedAndLaterNotificationsStillArrive) {
  testing_support::TraceRecorder trace;
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  // A listener whose backlog completes the connections; nothing needs to accept them.
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(listener, INVALID_SOCKET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t port = ntohs(address.sin_port);

  auto loop = platform::makeEventLoop();
  platform::ClientSocket failing(*loop), later(*loop);
  bool failed = false;
  failing.onConnect = [&] {
    failed = true;
    throw std::runtime_error("handler failed");
  };
  int laterConnects = 0;
  later.onConnect = [&] { ++laterConnects; };

  failing.open("127.0.0.1", port);
  dispatchLikeAModalLoop([&] { return failed; }, 2000);
  ASSERT_TRUE(failed);
  ASSERT_EQ(trace.failures().size(), 1u);
  EXPECT_EQ(trace.failures()[0].text, "handler failed");
  later.open("127.0.0.1", port);
  dispatchLikeAModalLoop([&] { return laterConnects > 0; }, 2000);
  EXPECT_EQ(laterConnects, 1);
  loop->processMessages();  // nothing is left over to surface from the launcher's loop
  EXPECT_EQ(trace.failures().size(), 1u);

  failing.close();
  later.close();
  closesocket(listener);
}

}  // namespace
