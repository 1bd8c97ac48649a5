#pragma once
// An HTTP client answered from a script, for tests of the flows that fetch lists, post to the
// account service and download packages. Answers are scripted per address; every request is
// recorded so a test can check what was sent. Safe to use from worker threads.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.h"

namespace platform {

class ScriptedHttpClient final : public HttpClient {
 public:
  struct Answer {
    int status = 200;
    HttpHeaders headers;
    std::string body;
    // When set, the request fails with it instead of answering.
    std::optional<HttpFailure> failure;
    // Runs on the requesting thread before the answer is given: a test can block here, count,
    // or cancel the request's stop source to act out a slow server.
    std::function<void(const HttpRequest&)> before;
    // The body reaches a streaming sink in pieces of this size (0: in one piece).
    std::size_t chunkSize = 0;
  };

  struct Recorded {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    HttpHeaders headers;
    std::string userAgent;
    std::string body;
    std::optional<std::uint64_t> rangeFrom;
    int maxRedirects = 0;
  };

  // Answers for url, given in turn; the last one repeats. An address without answers fails as
  // ConnectFailed.
  void script(const std::string& url, Answer answer);
  static Answer ok(std::string body, int status = 200);
  static Answer fails(HttpError error, long systemCode = 0);
  // A redirect to location (followed only when the request asks for it).
  static Answer redirect(std::string location, int status = 302);

  HttpResult perform(const HttpRequest& request, HttpSink& sink) override;

  std::vector<Recorded> requests() const;
  // Requests sent to url so far.
  std::size_t count(const std::string& url) const;

 private:
  Answer next(const std::string& url);

  mutable std::mutex m_lock;
  std::map<std::string, std::deque<Answer>> m_answers;
  std::vector<Recorded> m_requests;
};

}  // namespace platform
