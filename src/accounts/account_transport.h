#pragma once
// Posting account requests over the HTTP port: a request description of the account client
// becomes an HttpRequest (POST, its headers, no redirects, the service's time-outs), and an
// HTTP result becomes the answer text the callers interpret. The body of any answer counts,
// whatever its status; a transport failure is an empty answer.
//
// Request bodies and the X-Token header hold secrets: nothing here traces a body, a header or
// an answer, only the path and the kind of failure.

#include <stop_token>
#include <string>

#include "accounts/account_sdk.h"
#include "platform/http_client.h"

namespace accounts {

// Answers of the account service are a few hundred bytes; anything far larger is not one.
inline constexpr std::size_t kMaxAccountAnswerBytes = 1 << 20;

platform::HttpRequest toHttpRequest(const AccountRequest& request,
                                    std::stop_token cancel = {});
// The answer body whatever the status; empty for a transport failure.
std::string answerText(const platform::HttpResult& result);

// Sends one request and returns its answer text; never throws. A failure is traced (path and
// kind only) and answers empty.
std::string postAccountRequest(platform::HttpClient& http, const AccountRequest& request,
                               std::stop_token cancel = {});

// The posting function of an account client made for the HTTP port.
PostJsonFn makePostJson(platform::HttpClient& http);

}  // namespace accounts
