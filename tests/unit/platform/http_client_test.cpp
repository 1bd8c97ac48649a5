// The HTTP client of the system the tests run on (libcurl natively, WinHTTP under Wine) against
// a loopback server, the header helpers, and the scripted client the flows are tested with.

#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake_http.h"
#include "support/loopback_http_server.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
using Clock = std::chrono::steady_clock;

// Keeps what a streaming request delivered.
struct RecordingSink final : HttpSink {
  // Counts heads so that range tests can check the head arrives exactly once. Returning true lets
  // the transfer continue.
  bool onHead(const HttpResponseHead& h) override {
    ++heads;
    head = h;
    return true;
  }
  // Returns false once the collected body reaches stopAfter, which asks the client to end the
  // request. With the default npos it never stops. With stopAfter = 1, the first chunk of one byte
  // or more stops it.
  bool onBody(std::string_view chunk) override {
    body.append(chunk);
    return body.size() < stopAfter;
  }
  int heads = 0;
  HttpResponseHead head;
  std::string body;
  std::size_t stopAfter = std::string::npos;
};

class HttpClientTest : public ::testing::Test {
 protected:
  // Each test gets a new client from makeHttpClient(), the system's own implementation.
  std::unique_ptr<HttpClient> m_client = makeHttpClient();
};

// The server answers "X-Answer" while the test looks up "x-answer", so findHeader ignores case.
// The recorded target shows the query string is sent unchanged.
TEST_F(HttpClientTest, PostSendsHeadersUserAgentAndBodyAndReturnsTheAnswer) {
  LoopbackHttpServer server([](const RecordedRequest&, LoopbackHttpServer::Reply& reply) {
    reply.send(LoopbackHttpServer::answer(200, "{\"code\":0}", {{"X-Answer", "yes"}}));
  });
  HttpRequest request = HttpRequest::post(server.url("/api/login?x=1"), "{\"user\":\"a\"}");
  request.userAgent = "Mozilla/5.0 (test)";
  request.headers = {{"Content-Type", "application/json"}, {"X-Sign", "abc123"}};

  const HttpResult result = m_client->send(request);

  ASSERT_FALSE(result.failed()) << result.failure().text;
  EXPECT_EQ(result.response().status, 200);
  EXPECT_EQ(result.response().body, "{\"code\":0}");
  EXPECT_EQ(findHeader(result.response().headers, "x-answer"), "yes");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/login?x=1");
  EXPECT_EQ(seen[0].header("User-Agent"), "Mozilla/5.0 (test)");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("X-Sign"), "abc123");
  EXPECT_EQ(seen[0].body, "{\"user\":\"a\"}");
}

TEST_F(HttpClientTest, GetSendsNoBodyAndNoUserAgentUnlessGiven) {
  LoopbackHttpServer server([](const RecordedRequest&, LoopbackHttpServer::Reply& reply) {
    reply.send(LoopbackHttpServer::answer(200, "list"));
  });
  HttpRequest request = HttpRequest::get(server.url("/list.json"));
  request.headers = {{"Pragma", "no-cache"}};

  const HttpResult result = m_client->send(request);

  ASSERT_FALSE(result.failed()) << result.failure().text;
  EXPECT_EQ(result.response().body, "list");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("Pragma"), "no-cache");
  // No User-Agent header is sent when request.userAgent is left unset.
  EXPECT_FALSE(seen[0].header("User-Agent"));
  EXPECT_EQ(seen[0].body, "");
}

// An error status is an answer: the account service's error pages are read like any other.
TEST_F(HttpClientTest, ErrorStatusIsAnAnswerWithItsBody) {
  LoopbackHttpServer server([](const RecordedRequest&, LoopbackHttpServer::Reply& reply) {
    reply.send(LoopbackHttpServer::answer(500, "<html>broken</html>"));
  });
  const HttpResult result = m_client->send(HttpRequest::post(server.url("/api"), "{}"));
  ASSERT_FALSE(result.failed()) << result.failure().text;
  EXPECT_EQ(result.response().status, 500);
  EXPECT_EQ(result.response().body, "<html>broken</html>");
}

TEST_F(HttpClientTest, ClosedPortFailsAsConnectFailed) {
  // closedPort() gives a port nobody listens on, so the connection is refused and not timed out.
  const HttpResult result = m_client->send(HttpRequest::get(
      "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort()) + "/"));
  ASSERT_TRUE(result.failed());
  EXPECT_EQ(result.failure().error, HttpError::ConnectFailed) << result.failure().text;
}

// The scheme is accepted and the handshake attempted; a server that does not speak TLS makes
// it fail as a TLS error, as a bad certificate would.
TEST_F(HttpClientTest, HttpsToAServerWithoutTlsFailsAsTls) {
  LoopbackHttpServer server([](const RecordedRequest&, LoopbackHttpServer::Reply& reply) {
    reply.send(LoopbackHttpServer::answer(200, "plain"));
  });
  HttpRequest request =
      HttpRequest::get("https://127.0.0.1:" + std::to_string(server.port()) + "/");
  // The time limit bounds the test in case the handshake waits on a server that never answers TLS.
  request.totalTimeout = 5s;
  const HttpResult result = m_client->send(request);
  ASSERT_TRUE(result.failed());
  EXPECT_EQ(result.failure().error, HttpError::Tls) << result.failure().text;
}

// The four cases cover a total limit and a stall limit, each with a server that sends nothing or
// one that sends the head and part of the body and then stalls.
struct TimeoutCase {
  const char* name;
  bool sendHeadFirst;  // the server answers the head and part of the body, then stalls
  bool stallLimit;     // the request uses a stall limit instead of a total one
};

class HttpTimeoutTest : public HttpClientTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(HttpTimeoutTest, StalledServerTimesOutWithinTheLimitAndASecond) {
  const TimeoutCase& c = GetParam();
  LoopbackHttpServer server([&c](const RecordedRequest&, LoopbackHttpServer::Reply& reply) {
    if (c.sendHeadFirst) {
      // Content-Length promises 1000 bytes but only "first part" follows, so the client keeps
      // waiting for the rest.
      reply.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nfirst part");
    }
    reply.stall();
  });
  // The stall limit is tried on a download request and the total limit on a plain get.
  HttpRequest request = c.stallLimit ? HttpRequest::download(server.url("/big"))
                                     : HttpRequest::get(server.url("/big"));
  if (c.stallLimit) {
    request.stallTimeout = 1s;
  } else {
    request.totalTimeout = 1s;
  }
  RecordingSink sink;

  const auto start = Clock::now();
  const HttpResult result = m_client->perform(request, sink);
  const auto took = Clock::now() - start;

  ASSERT_TRUE(result.failed());
  EXPECT_EQ(result.failure().error, HttpError::TimedOut) << result.failure().text;
  // The lower bound of 900ms, not 1s, allows for timer slack. The upper bound is the 1s limit plus
  // a second.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 2s);
  if (c.sendHeadFirst) {
    // Bytes that arrive before the stall still reach the sink, even though the request ends as
    // TimedOut.
    EXPECT_EQ(sink.body, "first part");
  }
}

INSTANTIATE_TEST_SUITE_P(Http, HttpTimeoutTest,
                         ::testing::Values(TimeoutCase{"TotalNoAnswer", false, false},
                                           TimeoutCase{"TotalHalfBody", true, false},
                                           TimeoutCase{"StallNoAnswer", false, true},
                                           TimeoutCase{"StallHalfBody", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A download keeps going past what would be a total limit as long as bytes keep coming.
TEST_F(HttpClientTest, StallLimitDoesNotCutASlowButSteadyDownload) {
  LoopbackHttpServer server([](const RecordedRequest&, LoopbackHttpServer::Reply& reply) {
    reply.send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\n");
    for (char c : std::string("abcdef")) {
      reply.stall(150ms);
      reply.send(std::string(1, c));
    }
  });
  HttpRequest request = HttpRequest::download(server.url("/slow"));
  request.stallTimeout = 500ms;
  RecordingSink sink;
  const HttpResult result = m_client->perform(request, sink);
  ASSERT_FALSE(result.failed()) << result.failure().text;
  EXPECT_EQ(sink.body, "abcdef");
}

struct CapCase {
  const char* name;
  std::size_t bodySize;
  bool announceLength;
  bool fits;
};

class HttpBodyCapTest : public HttpClientTest, public ::testing::WithParamInterface<CapCase> {};

// The cap is 16 KiB. A body of exactly 16 KiB fits, so the cap includes its own size. A 256 KiB
// body fails as TooLarge whether or not its length is announced.
TEST_P(HttpBodyCapTest, BodiesAboveTheCapFailAsTooLarge) {
  const CapCase& c = GetParam();
  const std::string body(c.bodySize, 'x');
  LoopbackHttpServer server([&](const RecordedRequest&, LoopbackHttpServer::Reply& reply) {
    if (c.announceLength) {
      reply.send(LoopbackHttpServer::answer(200, body));
    } else {
      // Without Content-Length and with Connection: close, the body ends only when the connection
      // closes, so the client can find the excess only while reading.
      reply.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
      reply.send(body);
    }
  });
  HttpRequest request = HttpRequest::get(server.url("/doc"));
  request.maxBodyBytes = 16 * 1024;

  const HttpResult result = m_client->send(request);

  if (c.fits) {
    ASSERT_FALSE(result.failed()) << result.failure().text;
    EXPECT_EQ(result.response().body.size(), c.bodySize);
  } else {
    ASSERT_TRUE(result.failed());
    EXPECT_EQ(result.failure().error, HttpError::TooLarge);
  }
}

INSTANTIATE_TEST_SUITE_P(Http, HttpBodyCapTest,
                         ::testing::Values(CapCase{"AnnouncedAbove", 256 * 1024, true, false},
                                           CapCase{"UnannouncedAbove", 256 * 1024, false, false},
                                           CapCase{"AnnouncedAtCap", 16 * 1024, true, true},
                                           CapCase{"UnannouncedAtCap", 16 * 1024, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// "/hop/N" redirects to "/hop/N-1"; "/hop/0" answers.
void serveHops(const RecordedRequest& request, LoopbackHttpServer::Reply& reply) {
  // Reads the number after "/hop/" in the target. For "/hop/2" the server redirects to "/hop/1".
  const std::string prefix = "/hop/";
  const int n = std::stoi(request.target.substr(prefix.size()));
  if (n == 0) {
    reply.send(LoopbackHttpServer::answer(200, "arrived"));
  } else {
    reply.send(
        LoopbackHttpServer::answer(302, "moved", {{"Location", prefix + std::to_string(n - 1)}}));
  }
}

struct RedirectCase {
  const char* name;
  int hops;
  int maxRedirects;
  bool arrives;
};

class HttpRedirectTest : public HttpClientTest,
                         public ::testing::WithParamInterface<RedirectCase> {};

// A redirect is followed only when maxRedirects allows it. "NotAsked" with limit 0 is refused at
// the first 302. "OneTooMany" needs 3 hops but the limit is 2, so it is refused.
TEST_P(HttpRedirectTest, RedirectsAreFollowedOnlyWhenAskedAndWithinTheLimit) {
  const RedirectCase& c = GetParam();
  LoopbackHttpServer server(serveHops);
  HttpRequest request = HttpRequest::get(server.url("/hop/" + std::to_string(c.hops)));
  request.maxRedirects = c.maxRedirects;

  const HttpResult result = m_client->send(request);

  if (c.arrives) {
    ASSERT_FALSE(result.failed()) << result.failure().text;
    EXPECT_EQ(result.response().status, 200);
    EXPECT_EQ(result.response().body, "arrived");
    // Each redirect is one request, plus the final one: 2 hops make 3 requests.
    EXPECT_EQ(server.requests().size(), std::size_t(c.hops + 1));
  } else {
    ASSERT_TRUE(result.failed());
    EXPECT_EQ(result.failure().error, HttpError::RedirectRefused) << result.failure().text;
  }
}

INSTANTIATE_TEST_SUITE_P(Http, HttpRedirectTest,
                         ::testing::Values(RedirectCase{"NotAsked", 1, 0, false},
                                           RedirectCase{"Followed", 2, 5, true},
                                           RedirectCase{"OneTooMany", 3, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server for range requests: honours them, ignores them, or finds them beyond the end.
enum class RangeServer { Honours, Ignores, BeyondEnd };

struct RangeCase {
  const char* name;
  RangeServer server;
  int status;
  RangeAnswer answer;
  const char* body;
};

class HttpRangeTest : public HttpClientTest, public ::testing::WithParamInterface<RangeCase> {};

// rangeFrom = 4 sends "bytes=4-". rangeAnswer() sorts the three replies by status: 206 is Partial,
// 200 means the range was ignored and the whole body came, and 416 is NotSatisfiable.
TEST_P(HttpRangeTest, RangeAnswersAreToldApart) {
  const RangeCase& c = GetParam();
  const std::string whole = "0123456789";
  LoopbackHttpServer server([&](const RecordedRequest&, LoopbackHttpServer::Reply& reply) {
    switch (c.server) {
      case RangeServer::Honours:
        reply.send(
            LoopbackHttpServer::answer(206, whole.substr(4), {{"Content-Range", "bytes 4-9/10"}}));
        break;
      case RangeServer::Ignores:
        reply.send(LoopbackHttpServer::answer(200, whole));
        break;
      case RangeServer::BeyondEnd:
        reply.send(LoopbackHttpServer::answer(416, "", {{"Content-Range", "bytes */10"}}));
        break;
    }
  });
  HttpRequest request = HttpRequest::download(server.url("/pack.zip"));
  request.rangeFrom = 4;
  RecordingSink sink;

  const HttpResult result = m_client->perform(request, sink);

  ASSERT_FALSE(result.failed()) << result.failure().text;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Range"), "bytes=4-");
  EXPECT_EQ(sink.heads, 1);
  EXPECT_EQ(sink.head.status, c.status);
  EXPECT_EQ(rangeAnswer(sink.head.status), c.answer);
  EXPECT_EQ(sink.head.contentLength, std::string(c.body).size());
  EXPECT_EQ(sink.body, c.body);
  // perform() streams the body to the sink, so the response in the result carries none.
  EXPECT_TRUE(result.response().body.empty());
  if (c.server == RangeServer::Honours) {
    ASSERT_TRUE(sink.head.contentRange);
    // "bytes 4-9/10" is parsed into first 4 and a complete size of 10.
    EXPECT_EQ(sink.head.contentRange->first, 4u);
    EXPECT_EQ(sink.head.contentRange->complete, 10u);
  }
}

INSTANTIATE_TEST_SUITE_P(Http, HttpRangeTest,
                         ::testing::Values(RangeCase{"Partial", RangeServer::Honours, 206,
                                                     RangeAnswer::Partial, "456789"},
                                           RangeCase{"Ignored", RangeServer::Ignores, 200,
                                                     RangeAnswer::Whole, "0123456789"},
                                           RangeCase{"NotSatisfiable", RangeServer::BeyondEnd, 416,
                                                     RangeAnswer::NotSatisfiable, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// After 300ms another thread asks to stop, while the server has stalled partway through a 100-byte
// body. The request must end as Cancelled well before the 1500ms bound.
TEST_F(HttpClientTest, CancelFromAnotherThreadEndsAStalledRequestPromptly) {
  LoopbackHttpServer server([](const RecordedRequest&, LoopbackHttpServer::Reply& reply) {
    reply.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nsome");
    reply.stall();
  });
  std::stop_source stop;
  HttpRequest request = HttpRequest::download(server.url("/pack.zip"));
  request.cancel = stop.get_token();
  RecordingSink sink;

  // The jthread joins at the end of the test, after its 300ms sleep and the stop request.
  std::jthread canceller([&stop] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  const auto start = Clock::now();
  const HttpResult result = m_client->perform(request, sink);
  const auto took = Clock::now() - start;

  ASSERT_TRUE(result.failed());
  EXPECT_EQ(result.failure().error, HttpError::Cancelled) << result.failure().text;
  EXPECT_LT(took, 1500ms);
}

TEST_F(HttpClientTest, CancelledBeforeStartSendsNothing) {
  LoopbackHttpServer server([](const RecordedRequest&, LoopbackHttpServer::Reply& reply) {
    reply.send(LoopbackHttpServer::answer(200, "x"));
  });
  std::stop_source stop;
  // The stop is requested before send, so the request ends as Cancelled and the server records no
  // request.
  stop.request_stop();
  HttpRequest request = HttpRequest::get(server.url("/"));
  request.cancel = stop.get_token();
  const HttpResult result = m_client->send(request);
  ASSERT_TRUE(result.failed());
  EXPECT_EQ(result.failure().error, HttpError::Cancelled);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, SinkThatStopsEndsTheRequestAsCancelled) {
  LoopbackHttpServer server([](const RecordedRequest&, LoopbackHttpServer::Reply& reply) {
    reply.send(LoopbackHttpServer::answer(200, std::string(64 * 1024, 'z')));
  });
  RecordingSink sink;
  // The sink declines after the first chunk, and the client reports this as Cancelled rather than
  // a completed transfer.
  sink.stopAfter = 1;
  const HttpResult result = m_client->perform(HttpRequest::download(server.url("/")), sink);
  ASSERT_TRUE(result.failed());
  EXPECT_EQ(result.failure().error, HttpError::Cancelled);
}

// --- header helpers ---------------------------------------------------------------------------

TEST(HttpHeaderParsing, ContentRange) {
  struct Case {
    const char* text;
    bool valid;
    std::optional<std::uint64_t> first, last, complete;
  };
  const Case cases[] = {
      {"bytes 0-99/200", true, 0, 99, 200},
      {"BYTES 100-199/200", true, 100, 199, 200},
      {"bytes 5-9/*", true, 5, 9, std::nullopt},
      {"bytes */10", true, std::nullopt, std::nullopt, 10},
      {"bytes 9-5/10", false, {}, {}, {}},   // last before first
      {"bytes 0-10/10", false, {}, {}, {}},  // last beyond the end
      {"bytes 0-9", false, {}, {}, {}},
      {"items 0-9/10", false, {}, {}, {}},
      {"bytes -1-9/10", false, {}, {}, {}},
      {"bytes 0-99999999999999999999999/1", false, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto range = parseContentRange(c.text);
    ASSERT_EQ(range.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(range->first, c.first);
    EXPECT_EQ(range->last, c.last);
    EXPECT_EQ(range->complete, c.complete);
  }
}

TEST(HttpHeaderParsing, HeaderBlockGivesStatusHeadersAndLength) {
  // The status line and the "not a header" line are not counted as headers, which leaves three:
  // Content-Length, content-range and X-Empty. An empty header value is kept as "".
  const HttpResponseHead head = parseHeaderBlock(
      "HTTP/1.1 206 Partial Content\r\nContent-Length: 6\r\ncontent-range: bytes 4-9/10\r\n"
      "not a header\r\nX-Empty:\r\n\r\n");
  EXPECT_EQ(head.status, 206);
  ASSERT_EQ(head.headers.size(), 3u);
  EXPECT_EQ(head.contentLength, 6u);
  ASSERT_TRUE(head.contentRange);
  EXPECT_EQ(head.contentRange->last, 9u);
  EXPECT_EQ(findHeader(head.headers, "x-empty"), "");
}

// --- the scripted client ----------------------------------------------------------------------

TEST(HttpScriptedClient, AnswersInTurnAndRecordsRequests) {
  // Answers scripted for one URL are given in order, and the last one repeats once the script runs
  // out: 200, then 503, then 503 again. Every request is recorded as sent. A URL with no script
  // fails as ConnectFailed.
  ScriptedHttpClient http;
  http.script("http://a/list", ScriptedHttpClient::ok("first"));
  http.script("http://a/list", ScriptedHttpClient::ok("later", 503));
  HttpRequest request = HttpRequest::post("http://a/list", "body");
  request.userAgent = "agent";
  request.headers = {{"X-One", "1"}};

  const std::vector<std::pair<int, std::string>> expected = {
      {200, "first"}, {503, "later"}, {503, "later"}};
  for (const auto& [status, body] : expected) {
    const HttpResult result = http.send(request);
    ASSERT_FALSE(result.failed());
    EXPECT_EQ(result.response().status, status);
    EXPECT_EQ(result.response().body, body);
  }
  ASSERT_EQ(http.count("http://a/list"), 3u);
  const auto recorded = http.requests();
  EXPECT_EQ(recorded[0].method, HttpMethod::Post);
  EXPECT_EQ(recorded[0].body, "body");
  EXPECT_EQ(recorded[0].userAgent, "agent");
  EXPECT_EQ(findHeader(recorded[0].headers, "X-One"), "1");

  const HttpResult unscripted = http.send(HttpRequest::get("http://a/other"));
  ASSERT_TRUE(unscripted.failed());
  EXPECT_EQ(unscripted.failure().error, HttpError::ConnectFailed);
}

TEST(HttpScriptedClient, KeepsTheContractOfTheRealOne) {
  ScriptedHttpClient http;
  http.script("http://a/moved", ScriptedHttpClient::redirect("http://a/here"));
  http.script("http://a/here", ScriptedHttpClient::ok("here"));
  http.script("http://a/big", ScriptedHttpClient::ok(std::string(100, 'b')));
  http.script("http://a/down", ScriptedHttpClient::fails(HttpError::TimedOut));

  HttpRequest moved = HttpRequest::get("http://a/moved");
  // A scripted redirect is refused while maxRedirects is 0 and followed once the limit is 1, as
  // the real client does.
  EXPECT_EQ(http.send(moved).failure().error, HttpError::RedirectRefused);
  moved.maxRedirects = 1;
  EXPECT_EQ(http.send(moved).response().body, "here");

  HttpRequest big = HttpRequest::get("http://a/big");
  // A limit of 99 bytes against a 100-byte body gives TooLarge.
  big.maxBodyBytes = 99;
  EXPECT_EQ(http.send(big).failure().error, HttpError::TooLarge);

  EXPECT_EQ(http.send(HttpRequest::get("http://a/down")).failure().error, HttpError::TimedOut);
}

TEST(HttpScriptedClient, CancelInTheDelayCallbackEndsTheRequest) {
  ScriptedHttpClient http;
  std::stop_source stop;
  ScriptedHttpClient::Answer slow = ScriptedHttpClient::ok("late");
  // The before callback runs ahead of the answer. Asking to stop there makes send return Cancelled
  // instead of "late".
  slow.before = [&stop](const HttpRequest&) { stop.request_stop(); };
  http.script("http://a/slow", slow);
  HttpRequest request = HttpRequest::get("http://a/slow");
  request.cancel = stop.get_token();
  EXPECT_EQ(http.send(request).failure().error, HttpError::Cancelled);
}

}  // namespace
}  // namespace platform
