// The HTTP client over libcurl. Each request gets its own easy handle driven by its own multi
// handle, so the requesting thread can wait in curl_multi_poll with a short limit (for the stall
// check) and another thread can wake it with curl_multi_wakeup (for cancellation).

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/http_client.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using UniqueEasy = std::unique_ptr<CURL, EasyDeleter>;
using UniqueMulti = std::unique_ptr<CURLM, MultiDeleter>;
using UniqueList = std::unique_ptr<curl_slist, ListDeleter>;

// Removes the easy handle from the multi handle before either is freed.
class Attachment {
 public:
  Attachment(CURLM* multi, CURL* easy) : m_multi(multi), m_easy(easy) {
    curl_multi_add_handle(multi, easy);
  }
  ~Attachment() { curl_multi_remove_handle(m_multi, m_easy); }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

 private:
  CURLM* m_multi;
  CURL* m_easy;
};

HttpError errorOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
      return HttpError::ConnectFailed;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpError::NameNotResolved;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::TimedOut;
    case CURLE_FILESIZE_EXCEEDED:
      return HttpError::TooLarge;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpError::RedirectRefused;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:  // the sink said stop
      return HttpError::Cancelled;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return HttpError::Tls;
    default:
      return HttpError::Other;
  }
}

// One request: the callbacks of the easy handle and what they learnt.
class Transfer {
 public:
  Transfer(const HttpRequest& request, HttpSink& sink) : m_request(request), m_sink(sink) {}

  HttpResult run();

 private:
  static size_t onHeaderLine(char* data, size_t size, size_t count, void* self);
  static size_t onBodyData(char* data, size_t size, size_t count, void* self);

  size_t headerLine(std::string_view line);
  size_t bodyData(std::string_view chunk);
  // Hands the head of the final answer to the sink once; false when the sink refused it.
  bool deliverHead();
  HttpResult finish(CURL* easy, CURLcode code);

  const HttpRequest& m_request;
  HttpSink& m_sink;
  std::string m_headerBlock;  // the answer being received; a new status line starts it afresh
  std::optional<HttpResponseHead> m_head;  // of the answer whose block is complete
  bool m_headDelivered = false;
  bool m_skipBody = false;               // the body of a redirect about to be followed
  std::optional<HttpFailure> m_failure;  // our own reason to stop, which outranks curl's code
  Clock::time_point m_lastByte = Clock::now();
  char m_errorText[CURL_ERROR_SIZE] = {};
};

size_t Transfer::onHeaderLine(char* data, size_t size, size_t count, void* self) {
  return static_cast<Transfer*>(self)->headerLine({data, size * count});
}

size_t Transfer::onBodyData(char* data, size_t size, size_t count, void* self) {
  return static_cast<Transfer*>(self)->bodyData({data, size * count});
}

size_t Transfer::headerLine(std::string_view line) {
  m_lastByte = Clock::now();
  if (line.substr(0, 5) == "HTTP/") {
    m_headerBlock.clear();
    m_head.reset();
  }
  m_headerBlock.append(line);
  if (line != "\r\n" && line != "\n") return line.size();

  HttpResponseHead head = parseHeaderBlock(m_headerBlock);
  if (head.status >= 100 && head.status < 200) return line.size();  // an interim answer
  if (isRedirectStatus(head.status) && findHeader(head.headers, "Location")) {
    if (m_request.maxRedirects <= 0) {
      m_failure = HttpFailure{HttpError::RedirectRefused, head.status,
                              "redirect to another address refused"};
      return 0;
    }
    m_skipBody = true;  // curl follows it
  } else {
    m_skipBody = false;
  }
  m_head = std::move(head);
  return line.size();
}

size_t Transfer::bodyData(std::string_view chunk) {
  m_lastByte = Clock::now();
  if (m_skipBody) return chunk.size();
  if (!deliverHead() || !m_sink.onBody(chunk)) {
    if (!m_failure) m_failure = HttpFailure{HttpError::Cancelled, 0, "stopped by the receiver"};
    return CURL_WRITEFUNC_ERROR;
  }
  return chunk.size();
}

bool Transfer::deliverHead() {
  if (m_headDelivered) return true;
  if (!m_head) return false;
  m_headDelivered = true;
  return m_sink.onHead(*m_head);
}

HttpResult Transfer::run() {
  if (m_request.cancel.stop_requested()) {
    return HttpFailure{HttpError::Cancelled, 0, "cancelled before it started"};
  }
  UniqueEasy easyOwner(curl_easy_init());
  UniqueMulti multiOwner(curl_multi_init());
  if (!easyOwner || !multiOwner) return HttpFailure{HttpError::Other, 0, "libcurl unavailable"};
  CURL* easy = easyOwner.get();
  CURLM* multi = multiOwner.get();

  curl_easy_setopt(easy, CURLOPT_URL, m_request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A secure request is never redirected to plain HTTP (WinHTTP's default rule too).
  const bool secure = m_request.url.compare(0, 6, "https:") == 0;
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Direct connections, as WinHTTP makes them by default on Windows.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorText);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(m_request.connectTimeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(m_request.totalTimeout.count()));
  if (m_request.maxRedirects > 0) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, long(m_request.maxRedirects));
  }
  if (!m_request.userAgent.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERAGENT, m_request.userAgent.c_str());
  }
  std::string range;
  if (m_request.rangeFrom) {
    range = std::to_string(*m_request.rangeFrom) + "-";
    curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
  }

  UniqueList headers;
  auto addHeader = [&headers](const std::string& line) {
    if (curl_slist* grown = curl_slist_append(headers.get(), line.c_str())) {
      (void)headers.release();
      headers.reset(grown);
    }
  };
  for (const auto& h : m_request.headers) addHeader(h.name + ": " + h.value);
  if (m_request.method == HttpMethod::Post) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, m_request.body.data());
    // Only the headers the caller gives: no form type of curl's own, no 100-continue wait.
    if (!findHeader(m_request.headers, "Content-Type")) addHeader("Content-Type:");
    addHeader("Expect:");
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeaderLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBodyData);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);

  Attachment attachment(multi, easy);
  // Runs on the cancelling thread; curl_multi_wakeup is the one call that may come from there.
  std::stop_callback wake(m_request.cancel, [multi] { curl_multi_wakeup(multi); });

  const auto stall = m_request.stallTimeout;
  m_lastByte = Clock::now();
  int running = 1;
  while (true) {
    if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
      return HttpFailure{HttpError::Other, long(mc), curl_multi_strerror(mc)};
    }
    if (m_failure) break;
    if (running == 0) break;
    if (m_request.cancel.stop_requested()) {
      m_failure = HttpFailure{HttpError::Cancelled, 0, "cancelled"};
      break;
    }
    auto wait = std::chrono::milliseconds(1000);
    if (stall.count() > 0) {
      const auto idle =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_lastByte);
      if (idle >= stall) {
        m_failure = HttpFailure{HttpError::TimedOut, 0,
                                "no data for " + std::to_string(stall.count()) + " ms"};
        break;
      }
      wait = std::min(wait, stall - idle + std::chrono::milliseconds(1));
    }
    curl_multi_poll(multi, nullptr, 0, int(wait.count()), nullptr);
  }
  if (m_failure) return std::move(*m_failure);

  CURLcode code = CURLE_OK;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE) code = message->data.result;
  }
  return finish(easy, code);
}

HttpResult Transfer::finish(CURL* easy, CURLcode code) {
  if (code != CURLE_OK) {
    std::string text = m_errorText[0] != '\0' ? m_errorText : curl_easy_strerror(code);
    return HttpFailure{errorOf(code), long(code), std::move(text)};
  }
  if (!m_head) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    m_head = makeResponseHead(int(status), {});
  }
  if (!deliverHead()) return HttpFailure{HttpError::Cancelled, 0, "stopped by the receiver"};
  return HttpResponse{m_head->status, m_head->headers, {}};
}

class CurlHttpClient final : public HttpClient {
 public:
  HttpResult perform(const HttpRequest& request, HttpSink& sink) override {
    Transfer transfer(request, sink);
    return transfer.run();
  }
};

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient() {
  // curl_global_init is not thread-safe in every build of libcurl: once, before any request.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_unique<CurlHttpClient>();
}

}  // namespace platform
