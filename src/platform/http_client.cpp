/*
 * Holds the transport-independent parts of the HTTP port: request presets, error names, and
 * parsing of status lines, headers, Content-Length and Content-Range into the HttpResponseHead
 * that adapters give a sink. send is built on perform. A MemorySink collects the body up to the
 * request's cap, and an overflow it reports by refusing data becomes a TooLarge failure.
 */
#include "platform/http_client.h"

#include <charconv>

#include "base/text.h"

namespace platform {
namespace {

// Carriage returns are stripped only at the end, where splitting CRLF lines on '\n' leaves them.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The whole text must be digits: "12a", "-1", "" and values past 2^64 - 1 all give nothing.
std::optional<std::uint64_t> parseNumber(std::string_view s) {
  std::uint64_t value = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Keeps the body of HttpClient::send, refusing to grow past the request's cap.
class MemorySink final : public HttpSink {
 public:
  explicit MemorySink(std::size_t cap) : m_cap(cap) {}

  bool onHead(const HttpResponseHead& head) override {
    // The cap is checked before a byte arrives when the server says how much is coming.
    if (head.contentLength && *head.contentLength > m_cap) return overflow();
    return true;
  }
  bool onBody(std::string_view chunk) override {
    // The cap minus the kept size never underflows, because a chunk is appended only when it fits.
    // With cap 10 and 8 bytes kept, a 3-byte chunk overflows.
    if (chunk.size() > m_cap - m_body.size()) return overflow();
    m_body.append(chunk);
    return true;
  }

  bool overflowed() const { return m_overflowed; }
  std::string takeBody() { return std::move(m_body); }

 private:
  bool overflow() {
    m_overflowed = true;
    // Returning false ends the request as Cancelled; send reports it as TooLarge.
    return false;
  }

  std::size_t m_cap;
  std::string m_body;
  bool m_overflowed = false;
};

}  // namespace

std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (base::equalsIgnoringAsciiCase(h.name, name)) return h.value;
  }
  return std::nullopt;
}

HttpRequest HttpRequest::get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

HttpRequest HttpRequest::post(std::string url, std::string body) {
  HttpRequest r;
  r.method = HttpMethod::Post;
  r.url = std::move(url);
  r.body = std::move(body);
  return r;
}

HttpRequest HttpRequest::download(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  // Zero lifts the whole-transfer limit, so a download runs as long as bytes keep arriving within
  // the stall limit.
  r.totalTimeout = std::chrono::milliseconds{0};
  r.stallTimeout = kStallTimeout;
  return r;
}

const char* httpErrorName(HttpError error) {
  switch (error) {
    case HttpError::ConnectFailed:
      return "connection failed";
    case HttpError::NameNotResolved:
      return "host name not resolved";
    case HttpError::TimedOut:
      return "timed out";
    case HttpError::TooLarge:
      return "answer too large";
    case HttpError::RedirectRefused:
      return "redirect refused";
    case HttpError::Cancelled:
      return "cancelled";
    case HttpError::Tls:
      return "secure connection failed";
    case HttpError::Other:
      break;
  }
  // Other, and any value outside the enumeration, fall through to the generic text.
  return "transfer failed";
}

std::optional<ContentRange> parseContentRange(std::string_view value) {
  value = trim(value);
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size() ||
      !base::equalsIgnoringAsciiCase(value.substr(0, kUnit.size()), kUnit)) {
    return std::nullopt;
  }
  value = trim(value.substr(kUnit.size()));
  const auto slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = trim(value.substr(0, slash));
  const std::string_view complete = trim(value.substr(slash + 1));

  ContentRange result;
  if (complete != "*") {
    result.complete = parseNumber(complete);
    if (!result.complete) return std::nullopt;
  }
  if (range == "*") return result;
  const auto dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  result.first = parseNumber(range.substr(0, dash));
  result.last = parseNumber(range.substr(dash + 1));
  if (!result.first || !result.last || *result.last < *result.first) return std::nullopt;
  // A last byte at or past the size is refused, as in "bytes 0-1000/1000", and so is a last byte
  // before the first.
  if (result.complete && *result.last >= *result.complete) return std::nullopt;
  return result;
}

RangeAnswer rangeAnswer(int status) {
  switch (status) {
    case 206:
      return RangeAnswer::Partial;
    case 200:
      return RangeAnswer::Whole;
    case 416:
      return RangeAnswer::NotSatisfiable;
    default:
      return RangeAnswer::Other;
  }
}

bool isRedirectStatus(int status) {
  // Only these five codes count; 300 and 304 do not.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpResponseHead makeResponseHead(int status, HttpHeaders headers) {
  HttpResponseHead head;
  head.status = status;
  head.headers = std::move(headers);
  if (auto length = findHeader(head.headers, "Content-Length")) {
    // A Content-Length that is not a plain number leaves contentLength empty, so MemorySink can
    // catch an overflow only as the body arrives.
    head.contentLength = parseNumber(trim(*length));
  }
  if (auto range = findHeader(head.headers, "Content-Range")) {
    head.contentRange = parseContentRange(*range);
  }
  return head;
}

HttpResponseHead parseHeaderBlock(std::string_view block) {
  int status = 0;
  HttpHeaders headers;
  bool first = true;
  while (!block.empty()) {
    const auto eol = block.find('\n');
    std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view{} : block.substr(eol + 1);
    line = trim(line);
    if (first) {
      first = false;
      // "HTTP/1.1 200 OK": the status is the second word.
      const auto space = line.find(' ');
      if (line.substr(0, 5) == "HTTP/" && space != std::string_view::npos) {
        // The code is the three characters after the first space: "HTTP/1.1 200 OK" gives 200. Any
        // other first line, or a code outside 100-999, leaves status 0.
        std::string_view code = line.substr(space + 1, 3);
        if (auto n = parseNumber(code); n && *n >= 100 && *n <= 999) status = int(*n);
      }
      continue;
    }
    const auto colon = line.find(':');
    // Blank lines and lines without a colon, or starting with one, are skipped. Only the first
    // colon splits, so values may contain colons.
    if (colon == std::string_view::npos || colon == 0) continue;
    headers.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return makeResponseHead(status, std::move(headers));
}

HttpResult HttpClient::send(const HttpRequest& request) {
  MemorySink sink(request.maxBodyBytes);
  HttpResult result = perform(request, sink);
  // This is checked before the result, because an overflow makes perform fail as Cancelled and the
  // cap is the real cause.
  if (sink.overflowed()) {
    return HttpFailure{HttpError::TooLarge, 0,
                       "answer larger than " + std::to_string(request.maxBodyBytes) + " bytes"};
  }
  if (!result.failed()) result.response().body = sink.takeBody();
  return result;
}

}  // namespace platform
