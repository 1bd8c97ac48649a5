#pragma once
// What the account dialogs share: the services they run their requests with, the building of a
// dialog's controls, one request on a worker with its answer brought back to the UI thread,
// and the reading of an answer as a JSON object.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "accounts/account_answer.h"
#include "accounts/account_sdk.h"
#include "accounts/login_flow.h"
#include "base/liveness.h"
#include "base/worker.h"
#include "core/shared_state.h"
#include "platform/event_loop.h"
#include "platform/http_client.h"
#include "platform/services.h"
#include "ui/controls.h"

namespace accounts {

struct AccountDialogServices {
  platform::HttpClient& http;
  base::JobRunner& jobs;
  platform::EventLoop& loop;
  platform::MessageBoxes& boxes;
  core::SharedState& state;
  // The account client in use at the moment of a request; null (like the absent client) until
  // mod information has been loaded, and then every request answers empty.
  std::function<const TOrrinGameSdk*()> client = {};
};

namespace dialog_support {

using Json = nlohmann::json;

template <class T>
T& add(ui::TuCustomForm& form, std::unique_ptr<T> c, const char* name, std::string text, int l,
       int t, int w, int h) {
  c->Name = name;
  c->SetText(std::move(text));
  c->SetBounds(l, t, w, h);
  return form.insertComponent(std::move(c));
}

inline ui::TControl& label(ui::TuCustomForm& form, const char* name, const char* text, int l,
                           int t, int w = 36, int h = 13) {
  return add(form, std::make_unique<ui::TControl>("TLabel"), name, text, l, t, w, h);
}

inline ui::TuEdit& edit(ui::TuCustomForm& form, const char* name, int l, int t, int w, int h) {
  auto& e = add(form, std::make_unique<ui::TuEdit>("TEdit"), name, "", l, t, w, h);
  e.TabOrder = int(form.Components().size());
  return e;
}

inline ui::TButton& button(ui::TuCustomForm& form, const char* name, const char* text, int l,
                           int t, int w, int h) {
  auto& b = add(form, std::make_unique<ui::TButton>(), name, text, l, t, w, h);
  b.TabOrder = int(form.Components().size());
  return b;
}

// The dialogs' message boxes: an error under "提示" (its text cleared of secrets, since answers
// may echo what was sent), and a plain hint about the input under "提示信息".
LoginMessage box(std::string text, platform::MessageIcon icon = platform::MessageIcon::Error);
LoginMessage inputBox(const char* text);

// Posts request (nothing: answers empty at once, as a request without answer) on a worker and
// runs answer with the answer text on the UI thread, unless the owner of liveness has gone.
void postRequest(const AccountDialogServices& services, const base::Liveness& liveness,
                 std::string source, std::optional<AccountRequest> request,
                 std::function<void(const std::string&)> answer);

}  // namespace dialog_support
}  // namespace accounts
