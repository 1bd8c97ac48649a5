/*
 * Replays ScriptedHttpClient's per-address answer queues. perform() records each hop, takes the
 * next answer for the current address, follows redirects within the request's limit and feeds the
 * head and then the body to the sink in pieces. Shared state sits behind m_lock, which is not held
 * while a before hook or the sink runs.
 */
#include "platform/fake_http.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace platform {

void ScriptedHttpClient::script(const std::string& url, Answer answer) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_answers[url].push_back(std::move(answer));
}

ScriptedHttpClient::Answer ScriptedHttpClient::ok(std::string body, int status) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

ScriptedHttpClient::Answer ScriptedHttpClient::fails(HttpError error, long systemCode) {
  Answer a;
  a.failure = HttpFailure{error, systemCode, httpErrorName(error)};
  return a;
}

ScriptedHttpClient::Answer ScriptedHttpClient::redirect(std::string location, int status) {
  Answer a;
  a.status = status;
  a.headers.push_back({"Location", std::move(location)});
  return a;
}

ScriptedHttpClient::Answer ScriptedHttpClient::next(const std::string& url) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_answers.find(url);
  // An unscripted address, or one whose queue is empty, acts as a failed connection.
  if (it == m_answers.end() || it->second.empty()) {
    return fails(HttpError::ConnectFailed);
  }
  Answer answer = it->second.front();
  // The last answer is never removed, so it repeats for every later request.
  if (it->second.size() > 1) it->second.pop_front();
  return answer;
}

HttpResult ScriptedHttpClient::perform(const HttpRequest& request, HttpSink& sink) {
  std::string url = request.url;
  for (int redirects = 0;; ++redirects) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // Each redirect hop is recorded separately under the address it went to, so count() sees
      // every hop.
      m_requests.push_back({request.method, url, request.headers, request.userAgent, request.body,
                            request.rangeFrom, request.maxRedirects});
    }
    if (request.cancel.stop_requested()) return HttpFailure{HttpError::Cancelled, 0, "cancelled"};
    Answer answer = next(url);
    if (answer.before) answer.before(request);
    // Checked again after the hook, so a hook that cancels the stop source ends the request as
    // Cancelled.
    if (request.cancel.stop_requested()) return HttpFailure{HttpError::Cancelled, 0, "cancelled"};
    if (answer.failure) return *answer.failure;

    if (isRedirectStatus(answer.status)) {
      // A redirect status without Location falls through and is delivered as an ordinary response.
      if (auto location = findHeader(answer.headers, "Location")) {
        // With maxRedirects 2, hops 0 and 1 are followed and a third redirect answer fails.
        if (redirects >= request.maxRedirects) {
          return HttpFailure{HttpError::RedirectRefused, answer.status, "redirect refused"};
        }
        url = *location;
        continue;
      }
    }

    HttpHeaders headers = answer.headers;
    if (!findHeader(headers, "Content-Length")) {
      // Adds Content-Length from the body when the script gave none.
      headers.push_back({"Content-Length", std::to_string(answer.body.size())});
    }
    const HttpResponseHead head = makeResponseHead(answer.status, headers);
    if (!sink.onHead(head)) return HttpFailure{HttpError::Cancelled, 0, "stopped by the receiver"};
    std::string_view rest = answer.body;
    const std::size_t piece =
        answer.chunkSize ? answer.chunkSize : std::max<std::size_t>(rest.size(), 1);
    while (!rest.empty()) {
      const std::string_view chunk = rest.substr(0, piece);
      rest.remove_prefix(chunk.size());
      if (!sink.onBody(chunk))
        return HttpFailure{HttpError::Cancelled, 0, "stopped by the receiver"};
    }
    // The body has gone to the sink, so the returned response carries none.
    return HttpResponse{head.status, std::move(headers), {}};
  }
}

std::vector<ScriptedHttpClient::Recorded> ScriptedHttpClient::requests() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_requests;
}

std::size_t ScriptedHttpClient::count(const std::string& url) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return std::size_t(std::count_if(m_requests.begin(), m_requests.end(),
                                   [&](const Recorded& r) { return r.url == url; }));
}

}  // namespace platform
