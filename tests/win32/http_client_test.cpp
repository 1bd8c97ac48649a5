// What the WinHTTP client adds to the shared contract (tests/unit/platform/http_client_test.cpp
// runs that one under Wine too): a request given up on leaves its WinHTTP calls running on their
// own thread, which must never reach the caller's sink or client again.

#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "support/loopback_http_server.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

struct CountingSink final : HttpSink {
  explicit CountingSink(std::atomic<int>& calls) : calls(calls) {}
  bool onHead(const HttpResponseHead&) override {
    ++calls;
    return true;
  }
  bool onBody(std::string_view) override {
    ++calls;
    return true;
  }
  std::atomic<int>& calls;
};

struct AbandonCase {
  const char* name;
  bool cancel;  // else the stall limit gives up on it
};

class HttpWinHttpAbandonTest : public ::testing::TestWithParam<AbandonCase> {};

// The server goes quiet until the client has given up and been destroyed, then sends the rest.
TEST_P(HttpWinHttpAbandonTest, AbandonedTransferNeverReachesTheSinkOrClientAgain) {
  std::atomic<bool> givenUp{false};
  LoopbackHttpServer server([&](const RecordedRequest&, LoopbackHttpServer::Reply& reply) {
    reply.send("HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nabcd");
    while (!givenUp) reply.stall(10ms);
    reply.stall(100ms);
    reply.send("efgh");
    reply.stall(300ms);  // time for the abandoned transfer to take it
  });

  std::atomic<int> calls{0};
  {
    auto client = makeHttpClient();
    auto sink = std::make_unique<CountingSink>(calls);
    std::stop_source stop;
    HttpRequest request = HttpRequest::download(server.url("/pack.zip"));
    request.cancel = stop.get_token();
    request.stallTimeout = GetParam().cancel ? 30s : 300ms;
    std::jthread canceller([&stop, cancel = GetParam().cancel] {
      if (!cancel) return;
      std::this_thread::sleep_for(200ms);
      stop.request_stop();
    });
    const HttpResult result = client->perform(request, *sink);
    ASSERT_TRUE(result.failed());
    EXPECT_EQ(result.failure().error,
              GetParam().cancel ? HttpError::Cancelled : HttpError::TimedOut);
  }
  const int callsWhenGivenUp = calls;
  givenUp = true;
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(calls, callsWhenGivenUp);
  EXPECT_EQ(server.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Http, HttpWinHttpAbandonTest,
                         ::testing::Values(AbandonCase{"Cancelled", true},
                                           AbandonCase{"Stalled", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform
