/*
 * Fetches the mod list and then the server list over HTTP, and applies both to the server
 * information, the shared state and the configuration record. CheckServerInfo tries up to three
 * mod-list addresses in turn through RequestModList, which holds the UI thread in waitOnWorker
 * while a worker sends the request. LoadModList applies the document and starts DownLoadSrvList.
 * That download runs on a worker and posts its text back to the UI thread, where serverListArrived
 * applies it through LoadSrvListText and then starts the connect-node timer. m_waiting marks the
 * blocking wait, and the liveness token guards every closure posted back.
 */
#include "servers/server_list_retrieval.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "base/text.h"
#include "base/trace.h"

namespace servers {

namespace {

using namespace std::chrono_literals;

constexpr char kTraceSource[] = "server list";

struct LocalTestEntry {
  const char* displayName;
  const char* host;
};
// The local test list: the loopback server and two addresses of a typical home network, shown
// for a developer to pick; only the chosen one is ever connected to.
constexpr LocalTestEntry kLocalTestEntries[] = {
    {"本地测试(127.0.0.1:7000)", "127.0.0.1"},
    {"本地测试(192.168.0.1:7000)", "192.168.0.1"},
    {"本地测试(192.168.1.1:7000)", "192.168.1.1"},
};

// Gives the transport's own failure text, or the status of an answered request: a 404 answer
// becomes "HTTP 404".
std::string failureText(const platform::HttpResult& result) {
  if (result.failed()) return result.failure().text;
  return "HTTP " + std::to_string(result.response().status);
}

// A transport failure and an error status are both a failed request: only a 2xx or 3xx answer
// carries a document.
bool answered(const platform::HttpResult& result) {
  return !result.failed() && result.response().status < 400;
}

}  // namespace

bool waitOnWorker(platform::EventLoop& loop, base::JobRunner& jobs, const std::string& source,
                  std::function<void(std::stop_token)> work) {
  // Both flags are shared pointers because the worker closure keeps its own copies; they stay
  // valid whichever side finishes first.
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto stop = std::make_shared<std::stop_source>();
  jobs.start(source, [done, stop, work = std::move(work)](std::stop_token runnerStop) {
    // Whatever way the work ends (a throw is reported by the runner), the waiting thread must
    // hear of it.
    struct MarkDone {
      std::atomic<bool>& done;
      ~MarkDone() { done = true; }
    } mark{*done};
    // A stop from the runner reaches the work through the same token as a stop requested here when
    // the loop ends, so the work watches only one token.
    std::stop_callback forward(runnerStop, [stop] { stop->request_stop(); });
    work(stop->get_token());
  });
  bool loopEnded = false;
  // The loop is served between checks so the window keeps painting; the 2 ms sleep stops the wait
  // from spinning at full speed when no messages are queued.
  while (!*done) {
    // The stop is requested once, on the first pass that sees the loop ended. The wait still lasts
    // until the work returns, because the work may use the caller's locals, which it captures by
    // reference.
    if (!loopEnded && loop.terminated()) {
      loopEnded = true;
      stop->request_stop();
    }
    loop.processMessages();
    if (!*done) std::this_thread::sleep_for(2ms);
  }
  // Returns false if the loop ended at any point during the wait, even when the work itself
  // completed.
  return !loopEnded && !loop.terminated();
}

// Cuts by UTF-16 units, not bytes. A 25-unit id keeps 20 units; if unit 20 is a high surrogate
// (0xD800 to 0xDBFF), cutting there would split a pair, so it is dropped and 19 units remain.
std::string cutGameId(std::string_view gameId) {
  std::u16string units = base::utf8ToUtf16(gameId);
  if (units.size() <= kGameIdChars) return std::string(gameId);
  units.resize(kGameIdChars);
  if (units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
  return base::utf16ToUtf8(units);
}

ServerListRetrieval::ServerListRetrieval(RetrievalServices services, TServerInfo& serverInfo,
                                         core::SharedState& state,
                                         core::TExecutableStructure& record, RetrievalHooks hooks)
    : m_services(services),
      m_serverInfo(serverInfo),
      m_state(state),
      m_record(record),
      m_hooks(std::move(hooks)) {}

ServerListRetrieval::~ServerListRetrieval() = default;

void ServerListRetrieval::print(StatusKind kind, const std::string& text) const {
  if (m_hooks.print) m_hooks.print(kind, text);
}

bool ServerListRetrieval::CheckServerInfo() {
  // A second start while the chain waits for an answer would interleave two chains.
  if (m_waiting) return false;
  core::TExecutableStructure fresh;
  // The companion file is read afresh for its addresses; should that read fail, the addresses
  // read at start-up stand rather than the local test list.
  if (!m_hooks.readExeInfo || !m_hooks.readExeInfo(fresh)) fresh = m_record;

  const std::string& mainUrl = fresh.ServerListURL;
  // An empty or "local" main address selects the local test list, and no request is made at all.
  if (mainUrl.empty() || mainUrl == "local") {
    installLocalTestList();
    return true;
  }

  // Each failed address moves on to the next spare. After every failure, an ended loop stops the
  // chain with false before any status text is shown.
  if (!RequestModList(mainUrl)) {
    if (m_services.loop.terminated()) return false;
    print(StatusKind::Normal, "获取主服务器列表信息失败,正在尝试获取1号备用列表");
    if (!RequestModList(fresh.ServerListURL2)) {
      if (m_services.loop.terminated()) return false;
      print(StatusKind::Normal, "获取1号备用服务器列表信息失败,正在尝试获取2号备用列表");
      if (!RequestModList(fresh.ServerListURL3)) {
        if (m_services.loop.terminated()) return false;
        print(StatusKind::Normal, "无法获取服务器列表...");
      }
    }
  }
  // The result is judged from the mod information left in place, not from the requests' return
  // values. A mod list that applied but names no server list still ends with false.
  if (m_serverInfo.Modinfo().ServerLstUrl().empty()) {
    print(StatusKind::Error, "获取登陆器列表失败...");
    return false;
  }
  print(StatusKind::Normal, "更新登陆器列表完成...");
  return true;
}

// Appends three entries in one group, all on port 7000, without clearing the list first. It then
// rereads settings and reloads the tree so the entries show at once.
void ServerListRetrieval::installLocalTestList() {
  m_serverInfo.SetResFolder(kDefaultResFolder);
  for (const LocalTestEntry& local : kLocalTestEntries) {
    TServerItem& entry = m_serverInfo.ServerList().Add();
    entry.GroupName = "本地测试";
    entry.DisplayName = local.displayName;
    entry.Host = local.host;
    entry.Port = 7000;
    entry.ImageIndex = 1;
  }
  if (m_hooks.rereadSettings) m_hooks.rereadSettings();
  if (m_hooks.loadServerTree) m_hooks.loadServerTree();
}

bool ServerListRetrieval::RequestModList(const std::string& Url) {
  if (Url.empty()) return false;
  platform::HttpRequest request = platform::HttpRequest::get(Url);
  request.userAgent = kModListUserAgent;
  // no-cache asks caches between the launcher and the server for a fresh copy of the mod list.
  request.headers.push_back({"Pragma", "no-cache"});
  request.maxBodyBytes = maxDocumentBytes;

  std::optional<platform::HttpResult> result;
  // The flag stays set for the whole wait, so waiting() and CheckServerInfo see the request under
  // way; the earlier value is put back afterwards.
  const bool wasWaiting = std::exchange(m_waiting, true);
  waitOnWorker(m_services.loop, m_services.jobs, "mod list",
               [&](std::stop_token stop) {
                 // The send is cancelled through the wait's own token, so an ending loop also cuts
                 // the request short.
                 request.cancel = stop;
                 result.emplace(m_services.http.send(request));
               });
  m_waiting = wasWaiting;

  // An empty result means the work ended without storing one. A transport failure or a status of
  // 400 or above is traced, and the caller moves on to the next address.
  if (!result || !answered(*result)) {
    base::Trace(kTraceSource, "mod list not fetched: " +
                                  (result ? failureText(*result) : std::string("no answer")));
    return false;
  }
  return LoadModList(result->response().body);
}

bool ServerListRetrieval::LoadModList(std::string_view Body) {
  // The server information is cleared before parsing, whatever the parse's outcome turns out to
  // be.
  m_serverInfo.Clear();
  const JsonLoadResult loaded = m_serverInfo.LoadModInfoFromJSONString(Body);
  if (!loaded) {
    base::Trace(kTraceSource, "mod list not applied: " + loaded.error);
    return false;
  }
  const TModinfo& mod = m_serverInfo.Modinfo();
  m_state.CocosClient = mod.cocospcSign() == 1;
  // The record keeps the id cut to kGameIdChars units, while the account client is given the whole
  // id converted to a number.
  m_record.sGameId = cutGameId(mod.GameID());
  if (m_hooks.createAccountClient) {
    m_hooks.createAccountClient({m_record.appid, m_record.sAppKey,
                                 core::gameIdNumber(mod.GameID()), m_record.Promoter});
  }
  // The server-list download only starts once the mod list has applied. It runs in the background,
  // and true is returned without waiting for it.
  if (!mod.ServerLstUrl().empty()) DownLoadSrvList(mod.ServerLstUrl());
  return true;
}

void ServerListRetrieval::DownLoadSrvList(const std::string& Url) {
  if (Url.empty()) return;
  // The worker touches no member directly: members are reached only inside closures that run on
  // the UI thread under the liveness token.
  const base::LivenessToken token = m_liveness.token();
  const platform::Poster poster = m_services.loop.poster();
  platform::HttpClient& http = m_services.http;
  PublicIpPage& publicIp = m_services.publicIp;
  const std::size_t cap = maxDocumentBytes;
  m_services.jobs.start(kTraceSource, [this, token, poster, &http, &publicIp, cap,
                                       Url](std::stop_token stop) {
    poster.post(token.guard([this] { print(StatusKind::Normal, "开始请求服务器列表信息"); }));
    platform::HttpRequest request = platform::HttpRequest::get(Url);
    request.maxBodyBytes = cap;
    request.cancel = stop;
    platform::HttpResult result = http.send(request);
    if (!answered(result)) {
      base::TraceFailure(kTraceSource, "下载服务器列表信息失败, 原因:" + failureText(result));
      // A failed download still starts the connect-node timer, so the connection step runs whether
      // or not the list arrived.
      poster.post(token.guard([this] { downloadFinished(); }));
      return;
    }
    std::string text = std::move(result.response().body);
    // The list is applied on the UI thread; the one request its parse may need, the player's
    // public address for whitelist-only servers, is made here so that the parse finds it
    // cached. A trial parse tells whether the document asks for it.
    bool needsAddress = false;
    {
      TSrvlist trial;
      std::vector<std::string> whitelist;
      (void)trial.InitServerLst(text, whitelist, [&needsAddress] {
        needsAddress = true;
        return std::string();
      });
    }
    // The address itself is discarded here, and the stop token lets the runner cut the request
    // short.
    if (needsAddress) (void)publicIp.GetIp(stop);
    // The text is moved into the posted closure. If this object is gone before the closure runs,
    // the guard skips it and the list is never applied.
    poster.post(token.guard([this, Url, text = std::move(text)]() mutable {
      serverListArrived(Url, std::move(text));
    }));
  });
}

void ServerListRetrieval::serverListArrived(const std::string& url, std::string text) {
  // The outcome of runGuarded is ignored: downloadFinished follows in every case.
  const bool applied = base::runGuarded(kTraceSource, [&] {
    if (!LoadSrvListText(text))
      base::TraceFailure(kTraceSource, "下载服务器列表信息失败, 原因:" + url + " did not parse");
    else
      print(StatusKind::Normal, "服务器列表信息获取完毕");
  });
  (void)applied;
  downloadFinished();
}

void ServerListRetrieval::downloadFinished() {
  if (m_hooks.startConnectNodeTimer) m_hooks.startConnectNodeTimer();
}

bool ServerListRetrieval::LoadSrvListText(std::string_view Text) {
  const JsonLoadResult loaded = m_serverInfo.LoadServerListFromJSONString(Text);
  if (!loaded) {
    base::Trace(kTraceSource, "server list not applied: " + loaded.error);
    return false;
  }
  // The list's display options overwrite the shared state, except ClassicsUI, which can only
  // switch the classic UI on, never off.
  m_state.FullScreenFlag = m_serverInfo.FullScreen;
  m_state.VerticalSync = m_serverInfo.VBlank;
  m_state.Acceleration3D = m_serverInfo.Do3D;
  if (m_serverInfo.ClassicsUI) m_state.ClassicUIFlag = true;
  // ds1024 gives 1024×768 and ds800 gives 800×600; dsNormal keeps the width and height already in
  // the state.
  switch (m_serverInfo.DisplaySize) {
    case TDisplaySize::ds1024:
      m_state.ScreenWidth = 1024;
      m_state.ScreenHeight = 768;
      break;
    case TDisplaySize::ds800:
      m_state.ScreenWidth = 800;
      m_state.ScreenHeight = 600;
      break;
    case TDisplaySize::dsNormal: break;
  }
  // Settings are reread and the tree rebuilt only after a successful parse.
  if (m_hooks.rereadSettings) m_hooks.rereadSettings();
  if (m_hooks.loadServerTree) m_hooks.loadServerTree();
  return true;
}

}  // namespace servers
