#include "accounts/account_transport.h"

#include <algorithm>
#include <exception>

#include "base/trace.h"

namespace accounts {

namespace {

constexpr const char* kTraceSource = "account service";

// The address without its query: the path is all a trace needs.
std::string tracedAddress(const std::string& url) {
  return url.substr(0, url.find_first_of("?#"));
}

}  // namespace

platform::HttpRequest toHttpRequest(const AccountRequest& request, std::stop_token cancel) {
  platform::HttpRequest out;
  out.method = request.method == "GET" ? platform::HttpMethod::Get : platform::HttpMethod::Post;
  out.url = request.url;
  for (const auto& [name, value] : request.headers) out.headers.push_back({name, value});
  out.body = request.body;
  // The port has one limit for reaching the server, name resolution included, and one for
  // waiting on the next byte; the whole exchange is bounded by the sum of the four limits.
  out.connectTimeout = request.resolveTimeout + request.connectTimeout;
  out.stallTimeout = std::max(request.sendTimeout, request.receiveTimeout);
  out.totalTimeout = request.resolveTimeout + request.connectTimeout + request.sendTimeout +
                     request.receiveTimeout;
  out.maxRedirects = request.followRedirects ? 5 : 0;
  out.maxBodyBytes = kMaxAccountAnswerBytes;
  out.cancel = std::move(cancel);
  return out;
}

std::string answerText(const platform::HttpResult& result) {
  if (result.failed()) return {};
  return result.response().body;
}

std::string postAccountRequest(platform::HttpClient& http, const AccountRequest& request,
                               std::stop_token cancel) {
  try {
    const platform::HttpResult result = http.send(toHttpRequest(request, std::move(cancel)));
    if (result.failed()) {
      base::TraceFailure(kTraceSource, tracedAddress(request.url) + ": " +
                                           platform::httpErrorName(result.failure().error) +
                                           " " + result.failure().text);
      return {};
    }
    base::Trace(kTraceSource, tracedAddress(request.url) + ": status " +
                                  std::to_string(result.response().status) + ", " +
                                  std::to_string(result.response().body.size()) + " bytes");
    return result.response().body;
  } catch (...) {
    base::reportCurrentFailure(kTraceSource);
    return {};
  }
}

PostJsonFn makePostJson(platform::HttpClient& http) {
  return [&http](const AccountRequest& request) { return postAccountRequest(http, request); };
}

}  // namespace accounts
