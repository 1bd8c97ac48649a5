/*
 * Makes the account dialogs' message boxes and runs one account request off the UI thread.
 * postRequest wraps the answer callback in a liveness guard, then starts a job that posts the
 * request with the stop token. The job hands the text back through the event loop's poster, so the
 * guarded callback runs on the UI thread.
 */
#include "accounts/account_dialog_support.h"

#include <utility>

#include "accounts/account_transport.h"
#include "base/trace.h"

namespace accounts::dialog_support {

LoginMessage box(std::string text, platform::MessageIcon icon) {
  // The text is redacted before it is shown, because an answer can echo fields that were sent.
  return {base::redactSecrets(text), "提示", icon, platform::MessageButtons::Ok};
}

LoginMessage inputBox(const char* text) {
  return {text, "提示信息", platform::MessageIcon::None, platform::MessageButtons::Ok};
}


void postRequest(const AccountDialogServices& services, const base::Liveness& liveness,
                 std::string source, std::optional<AccountRequest> request,
                 std::function<void(const std::string&)> answer) {
  auto finish = liveness.token().guard(std::move(answer));
  platform::Poster poster = services.loop.poster();
  platform::HttpClient& http = services.http;
  // The HttpClient is captured by reference, so the object behind services.http must outlive every
  // job started here.
  services.jobs.start(std::move(source), [&http, poster, request = std::move(request),
                                          finish = std::move(finish)](std::stop_token stop) mutable {
    // Without a request, the job still posts an empty text, so the caller sees it as an empty
    // answer.
    std::string text = request ? postAccountRequest(http, *request, stop) : std::string();
    poster.post([finish = std::move(finish), text = std::move(text)]() mutable { finish(text); });
  });
}

}  // namespace accounts::dialog_support
