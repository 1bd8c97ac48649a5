// The HTTP client over WinHTTP in synchronous mode. A blocked WinHTTP call can be interrupted
// only by closing its handle, and under Wine not even then, so the calls run on a transfer thread
// of their own while the requesting thread waits for its news, the stop token and the time
// limits (Wine also ignores the receive time-out of WinHttpSetTimeouts for the answer).

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/text.h"
#include "platform/http_client.h"
#include "platform/win32/scoped_handles_win32.h"
#include "platform/win32/wide_text_win32.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using win32::UniqueInternet;

std::string narrow(const wchar_t* text, std::size_t length) {
  return base::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

HttpError errorOf(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return HttpError::ConnectFailed;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return HttpError::NameNotResolved;
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // what Wine reports for the response time-out
      return HttpError::TimedOut;
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return HttpError::RedirectRefused;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return HttpError::Cancelled;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return HttpError::Tls;
    default:
      return HttpError::Other;
  }
}

HttpFailure failureOf(DWORD code, const char* during) {
  const HttpError error = errorOf(code);
  return HttpFailure{error, long(code),
                     std::string(httpErrorName(error)) + " (" + during + ", WinHTTP error " +
                         std::to_string(code) + ")"};
}

DWORD clampMs(std::chrono::milliseconds ms) {
  if (ms.count() <= 0) return 0;  // WinHTTP: wait without limit
  return ms.count() > 0x7fffffff ? 0x7fffffff : DWORD(ms.count());
}

using Session = std::shared_ptr<UniqueInternet>;

// What the transfer thread needs of the request: copies, because it may outlive the call.
struct Order {
  HttpRequest request;  // its stop token is not used by the transfer thread
  Session session;
};

// Shared by the requesting thread and the transfer thread; whichever ends last frees it.
struct Exchange {
  static constexpr std::size_t kMaxPending = 1024 * 1024;

  std::mutex lock;
  std::condition_variable_any changed;
  HINTERNET request = nullptr;  // open while the transfer runs; closed by whoever ends it
  std::optional<HttpResponseHead> head;
  std::string pending;  // body bytes not yet handed to the sink
  Clock::time_point lastByte = Clock::now();
  bool finished = false;
  std::optional<HttpFailure> failure;
  bool abandoned = false;  // the requesting thread has returned

  // Under lock. Closing the handle makes a blocked WinHTTP call on the transfer thread fail at
  // once on Windows; under Wine the call runs on until its own time-out, but nobody waits for it.
  void closeRequest() {
    if (request) WinHttpCloseHandle(std::exchange(request, nullptr));
  }
};

// Runs the WinHTTP calls of one request on its own thread. The handle is read under the lock
// before each call; a close by the requesting thread between that read and the call makes the
// call fail with ERROR_INVALID_HANDLE, which is then ignored because the exchange was abandoned.
void transfer(const std::shared_ptr<Exchange>& x, const Order& order) {
  const HttpRequest& request = order.request;
  auto handle = [&x]() {
    std::lock_guard<std::mutex> lock(x->lock);
    return x->request;
  };
  auto finish = [&x](std::optional<HttpFailure> failure) {
    std::lock_guard<std::mutex> lock(x->lock);
    x->closeRequest();
    x->failure = std::move(failure);
    x->finished = true;
    x->changed.notify_all();
  };
  auto failed = [&](const char* during) { finish(failureOf(GetLastError(), during)); };

  const std::wstring url = win32::widen(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = DWORD(-1);
  parts.dwUrlPathLength = DWORD(-1);
  parts.dwExtraInfoLength = DWORD(-1);
  if (!WinHttpCrackUrl(url.c_str(), DWORD(url.size()), 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
    finish(HttpFailure{HttpError::Other, long(GetLastError()), "not an http or https address"});
    return;
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  UniqueInternet connection(WinHttpConnect(order.session->get(), host.c_str(), parts.nPort, 0));
  if (!connection) return failed("preparing the connection");
  HINTERNET opened =
      WinHttpOpenRequest(connection.get(), request.method == HttpMethod::Post ? L"POST" : L"GET",
                         path.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                         parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
  if (!opened) return failed("preparing the request");

  // WinHTTP's own limits back up the requesting thread's, so that a request nobody waits for
  // any more (under Wine) still ends.
  const DWORD connectMs = clampMs(request.connectTimeout);
  const DWORD waitMs =
      clampMs(request.stallTimeout.count() > 0 ? request.stallTimeout : request.totalTimeout);
  WinHttpSetTimeouts(opened, int(connectMs), int(connectMs), int(waitMs), int(waitMs));
  DWORD responseWait = waitMs == 0 ? DWORD(-1) : waitMs;
  WinHttpSetOption(opened, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseWait,
                   sizeof responseWait);
  DWORD policy = request.maxRedirects > 0 ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                          : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(opened, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  if (request.maxRedirects > 0) {
    DWORD limit = DWORD(request.maxRedirects);
    WinHttpSetOption(opened, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &limit, sizeof limit);
  }
  {
    std::lock_guard<std::mutex> lock(x->lock);
    if (x->abandoned) {
      WinHttpCloseHandle(opened);
      return;
    }
    x->request = opened;
  }

  std::wstring headers;
  for (const auto& h : request.headers) headers += win32::widen(h.name + ": " + h.value) + L"\r\n";
  if (!request.userAgent.empty()) {
    headers += win32::widen("User-Agent: " + request.userAgent) + L"\r\n";
  }
  if (request.rangeFrom) {
    headers += L"Range: bytes=" + std::to_wstring(*request.rangeFrom) + L"-\r\n";
  }
  const DWORD bodySize = DWORD(request.body.size());
  if (!WinHttpSendRequest(
          handle(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
          headers.empty() ? 0 : DWORD(-1),
          bodySize ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA, bodySize,
          bodySize, 0)) {
    return failed("sending the request");
  }
  if (!WinHttpReceiveResponse(handle(), nullptr)) return failed("waiting for the answer");

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(handle(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return failed("reading the status");
  }
  size = 0;
  WinHttpQueryHeaders(handle(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  size = DWORD(raw.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(handle(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return failed("reading the headers");
  }
  HttpResponseHead head = parseHeaderBlock(narrow(raw.data(), size / sizeof(wchar_t)));
  head.status = int(status);
  {
    std::lock_guard<std::mutex> lock(x->lock);
    x->head = std::move(head);
    x->lastByte = Clock::now();
    x->changed.notify_all();
  }

  std::string buffer;
  while (true) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(handle(), &available)) return failed("receiving the body");
    if (available == 0) break;
    buffer.resize(std::min<DWORD>(available, 256 * 1024));
    DWORD read = 0;
    if (!WinHttpReadData(handle(), buffer.data(), DWORD(buffer.size()), &read)) {
      return failed("receiving the body");
    }
    if (read == 0) break;
    std::unique_lock<std::mutex> lock(x->lock);
    x->pending.append(buffer.data(), read);
    x->lastByte = Clock::now();
    x->changed.notify_all();
    // A slow sink holds the transfer back instead of letting memory grow.
    x->changed.wait(lock,
                    [&x] { return x->abandoned || x->pending.size() < Exchange::kMaxPending; });
    if (x->abandoned) break;
  }
  finish(std::nullopt);
}

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient()
      : m_session(std::make_shared<UniqueInternet>(
            WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, 0))) {}

  HttpResult perform(const HttpRequest& request, HttpSink& sink) override;

 private:
  Session m_session;  // shared by the requests of this client (and transfers that outlive it)
};

// The requesting thread hands the WinHTTP calls to a transfer thread and waits for its news,
// the stop token, or a limit; this thread alone calls the sink, so the sink is never touched
// after perform returns. On cancel or time-out it abandons the transfer and returns at once.
HttpResult WinHttpClient::perform(const HttpRequest& request, HttpSink& sink) {
  if (request.cancel.stop_requested()) {
    return HttpFailure{HttpError::Cancelled, 0, "cancelled before it started"};
  }
  if (!*m_session) return failureOf(GetLastError(), "opening WinHTTP");

  auto x = std::make_shared<Exchange>();
  Order order{request, m_session};
  order.request.cancel = {};
  try {
    std::thread([x, order = std::move(order)] {
      try {
        transfer(x, order);
      } catch (const std::exception&) {  // out of memory: end the exchange, not the process
        std::lock_guard<std::mutex> lock(x->lock);
        x->closeRequest();
        x->failure = HttpFailure{HttpError::Other, 0, "request failed"};
        x->finished = true;
        x->changed.notify_all();
      }
    }).detach();
  } catch (const std::system_error& e) {
    return HttpFailure{HttpError::Other, long(e.code().value()), "no thread for the request"};
  }

  std::unique_lock<std::mutex> lock(x->lock);
  auto abandon = [&](HttpFailure failure) -> HttpResult {
    x->abandoned = true;
    x->closeRequest();
    x->changed.notify_all();
    return failure;
  };
  const auto start = Clock::now();
  bool headGiven = false;
  while (true) {
    if (x->head && !headGiven) {
      headGiven = true;
      const HttpResponseHead head = *x->head;
      if (isRedirectStatus(head.status) && findHeader(head.headers, "Location")) {
        // Here only when redirects were off (a followed one never surfaces).
        return abandon(HttpFailure{HttpError::RedirectRefused, long(head.status),
                                   "redirect to another address refused"});
      }
      lock.unlock();
      const bool wanted = sink.onHead(head);
      lock.lock();
      if (!wanted) return abandon(HttpFailure{HttpError::Cancelled, 0, "stopped by the receiver"});
      continue;
    }
    if (!x->pending.empty()) {
      const std::string chunk = std::exchange(x->pending, {});
      x->changed.notify_all();
      lock.unlock();
      const bool wanted = sink.onBody(chunk);
      lock.lock();
      if (!wanted) return abandon(HttpFailure{HttpError::Cancelled, 0, "stopped by the receiver"});
      continue;
    }
    if (x->finished) {
      if (x->failure) return *x->failure;
      return HttpResponse{x->head->status, x->head->headers, {}};
    }
    if (request.cancel.stop_requested()) {
      return abandon(HttpFailure{HttpError::Cancelled, 0, "cancelled"});
    }
    auto deadline = Clock::now() + std::chrono::hours(1);
    if (request.totalTimeout.count() > 0) deadline = start + request.totalTimeout;
    if (request.stallTimeout.count() > 0) {
      deadline = std::min(deadline, x->lastByte + request.stallTimeout);
    }
    if (Clock::now() >= deadline) {
      return abandon(HttpFailure{HttpError::TimedOut, 0, "no answer within the time limit"});
    }
    x->changed.wait_until(lock, request.cancel, deadline, [&] {
      return (x->head && !headGiven) || !x->pending.empty() || x->finished;
    });
  }
}

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient() { return std::make_unique<WinHttpClient>(); }

}  // namespace platform
