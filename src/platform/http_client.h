#pragma once
// The HTTP client port: blocking GET and POST for the worker threads of the server directory,
// the account service and the updater. A result is either a transport error (nothing usable
// came back) or an answer with its status, headers and body; a 4xx or 5xx answer is an answer,
// not an error, because callers read the bodies of error pages too.
//
// Threads: a request blocks the thread that makes it. Any other thread may cancel it through
// the request's stop token; the request then returns Cancelled promptly. One client may run
// several requests at once on different threads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

struct HttpHeader {
  std::string name;
  std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

// The value of the first header called name (compared without regard to case).
std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name);

enum class HttpMethod { Get, Post };

struct HttpRequest {
  static constexpr std::chrono::milliseconds kConnectTimeout{10'000};
  static constexpr std::chrono::milliseconds kTotalTimeout{30'000};
  static constexpr std::chrono::milliseconds kStallTimeout{30'000};
  static constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;

  HttpMethod method = HttpMethod::Get;
  std::string url;        // http:// or https://
  std::string userAgent;  // empty: no User-Agent header
  HttpHeaders headers;
  std::string body;  // sent with POST
  std::chrono::milliseconds connectTimeout = kConnectTimeout;
  // The whole exchange, connection included; zero: no limit.
  std::chrono::milliseconds totalTimeout = kTotalTimeout;
  // Longest wait for the next byte of the answer; zero: no limit.
  std::chrono::milliseconds stallTimeout{0};
  // Bodies kept in memory (HttpClient::send) larger than this fail as TooLarge.
  std::size_t maxBodyBytes = kMaxBodyBytes;
  // Redirects followed before the request fails; zero: any redirect fails the request.
  int maxRedirects = 0;
  // Asks for the bytes from this offset on ("Range: bytes=N-").
  std::optional<std::uint64_t> rangeFrom;
  std::stop_token cancel;

  static HttpRequest get(std::string url);
  static HttpRequest post(std::string url, std::string body);
  // A download: a stall limit instead of a limit on the whole transfer.
  static HttpRequest download(std::string url);
};

enum class HttpError {
  ConnectFailed,  // refused, unreachable or reset before an answer
  NameNotResolved,
  TimedOut,
  TooLarge,
  RedirectRefused,  // a redirect that was not asked for, or one too many
  Cancelled,        // by the stop token or by the sink
  Tls,
  Other,
};

const char* httpErrorName(HttpError error);

struct HttpFailure {
  HttpError error = HttpError::Other;
  long systemCode = 0;  // CURLcode natively, the WinHTTP/Win32 error code on Windows
  std::string text;     // for traces: never holds the address's query, headers or bodies
};

// "Content-Range: bytes first-last/complete" ("*" for an unknown size or an unsatisfied range).
struct ContentRange {
  std::optional<std::uint64_t> first;
  std::optional<std::uint64_t> last;
  std::optional<std::uint64_t> complete;
};
std::optional<ContentRange> parseContentRange(std::string_view value);

// What a server did with a range request.
enum class RangeAnswer { Partial, Whole, NotSatisfiable, Other };  // 206, 200, 416, the rest
RangeAnswer rangeAnswer(int status);

struct HttpResponseHead {
  int status = 0;
  HttpHeaders headers;
  std::optional<std::uint64_t> contentLength;
  std::optional<ContentRange> contentRange;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;  // empty for streamed requests
};

class [[nodiscard]] HttpResult {
 public:
  HttpResult(HttpResponse response) : m_value(std::move(response)) {}
  HttpResult(HttpFailure failure) : m_value(std::move(failure)) {}

  bool failed() const { return std::holds_alternative<HttpFailure>(m_value); }
  const HttpFailure& failure() const { return std::get<HttpFailure>(m_value); }
  const HttpResponse& response() const { return std::get<HttpResponse>(m_value); }
  HttpResponse& response() { return std::get<HttpResponse>(m_value); }

 private:
  std::variant<HttpResponse, HttpFailure> m_value;
};

// Receives a streamed answer on the requesting thread: the head once (after any followed
// redirect), then the body in pieces. Returning false ends the request as Cancelled.
class HttpSink {
 public:
  virtual ~HttpSink() = default;
  virtual bool onHead(const HttpResponseHead& head) = 0;
  virtual bool onBody(std::string_view chunk) = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Streams the answer to sink; the result's body stays empty.
  virtual HttpResult perform(const HttpRequest& request, HttpSink& sink) = 0;

  // Keeps the body in memory, up to request.maxBodyBytes.
  HttpResult send(const HttpRequest& request);
};

// The adapters fill a head from what the system gave them.
HttpResponseHead makeResponseHead(int status, HttpHeaders headers);
// Whether status is a redirect that carries the client elsewhere.
bool isRedirectStatus(int status);
// Parses the header block of an answer ("HTTP/1.1 200 OK\r\nName: value\r\n...") into its
// status and headers; lines that are not "name: value" are skipped.
HttpResponseHead parseHeaderBlock(std::string_view block);

std::unique_ptr<HttpClient> makeHttpClient();

}  // namespace platform
