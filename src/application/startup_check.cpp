#include "application/startup_check.h"

#include <utility>

#include "base/text.h"
#include "base/trace.h"
#include "core/game_directory.h"
#include "servers/json_reading.h"
#include "servers/server_list_retrieval.h"
#include "update/update_plan.h"

namespace application {

namespace {

constexpr char kTraceSource[] = "start-up check";
// Characters (UTF-16 units) of the launcher copy's file names.
constexpr std::size_t kCopyNameChars = 24;

std::string cutToChars(std::string_view text, std::size_t chars) {
  std::u16string units = base::utf8ToUtf16(text);
  if (units.size() <= chars) return std::string(text);
  units.resize(chars);
  if (units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
  return base::utf16ToUtf8(units);
}

// The configured application name makes the copies' file names in the game directory: a name
// that is empty or could reach another folder makes no copy at all.
bool usableFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < ' ') return false;
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return false;
      default: break;
    }
  }
  return true;
}

}  // namespace

StartupCheck::StartupCheck(TuClientApp& app, const core::TExecutableStructure& record,
                           StartupCheckServices services)
    : m_app(app), m_record(record), m_services(std::move(services)) {}

StartupCheck::~StartupCheck() {
  if (m_attached) m_app.hooks().startupCheck = {};
}

void StartupCheck::attach() {
  m_app.hooks().startupCheck = [this] { Run(); };
  m_attached = true;
}

void StartupCheck::Run() {
  if (m_waiting) return;
  m_app.FTimer.setEnabled(false);

  m_launcherPath = m_services.shell.executablePath();
  m_companionPath = core::CompanionFilePath(m_launcherPath);
  m_ownVersion = core::ReadFileVersion(m_services.files, m_launcherPath);
  const std::size_t cut = m_launcherPath.find_last_of("\\/");
  m_launcherDir = cut == std::string::npos ? std::string() : m_launcherPath.substr(0, cut + 1);

  core::TExecutableStructure fresh;
  if (!m_services.readRecord || !m_services.readRecord(fresh)) fresh = m_record;
  const bool nameUsable = usableFileName(fresh.sAppName);
  m_exeCopyName = nameUsable ? cutToChars(fresh.sAppName + ".exe", kCopyNameChars) : std::string();
  m_datCopyName = nameUsable ? cutToChars(fresh.sAppName + ".dat", kCopyNameChars) : std::string();
  m_appid = fresh.appid;
  base::Trace(kTraceSource, "launcher " + m_launcherPath + " version " + m_ownVersion);

  FetchClientKind(fresh.ServerListURL, [this](bool) { afterClientKind(); });
}

void StartupCheck::FetchClientKind(const std::string& url, std::function<void(bool)> done) {
  // "local" (the developers' test list) and other texts that are no web address are never
  // handed to the HTTP client, which might guess a host name from them.
  const std::size_t separator = url.find("://");
  const std::string scheme =
      separator == std::string::npos ? std::string() : base::toLowerAscii(url.substr(0, separator));
  if (scheme != "http" && scheme != "https") {
    done(false);
    return;
  }
  m_waiting = true;
  const base::LivenessToken token = m_liveness.token();
  const platform::Poster poster = m_app.loop().poster();
  platform::HttpClient& http = m_services.http;
  m_services.jobs.start(
      "client kind", [this, token, poster, &http, url, done = std::move(done)](std::stop_token stop) {
        platform::HttpRequest request = platform::HttpRequest::get(url);
        request.userAgent = servers::kModListUserAgent;
        request.headers.push_back({"Pragma", "no-cache"});
        request.headers.push_back({"Cache-Control", "no-cache"});
        request.maxBodyBytes = servers::kMaxDocumentBytes;
        request.cancel = stop;
        const platform::HttpResult result = http.send(request);
        // The kind, when an object came back; read here, applied on the UI thread.
        std::optional<std::int32_t> cocospc;
        if (!result.failed() && result.response().status < 400) {
          const auto document = servers::parseDocument(result.response().body);
          if (document && document->is_object()) cocospc = servers::int32Of(*document, "cocospc");
        }
        base::Trace(kTraceSource, cocospc ? "client kind read: cocospc " + std::to_string(*cocospc)
                                          : std::string("client kind not read"));
        poster.post(token.guard([this, cocospc, done] {
          m_waiting = false;
          if (cocospc) m_app.state().CocosClient = *cocospc == 1;
          done(cocospc.has_value());
        }));
      });
}

void StartupCheck::afterClientKind() {
  chooseGameDirectory();
  if (!m_insideGameDirectory) keepLauncherCopy();
  keepParentCopy();

  m_app.FillResolutionList();
  m_app.FillDownloadModeList();

  if (m_services.checkServerInfo && !m_services.checkServerInfo()) {
    // No server list: the client is not repaired and the rest waits for the next start.
    m_app.FAtCheckVer = false;
    return;
  }

  core::SharedState& state = m_app.state();
  state.uHomePath = state.GameDirectory;
  recoverClient();
  finish();
}

void StartupCheck::chooseGameDirectory() {
  core::SharedState& state = m_app.state();
  platform::Files& files = m_services.files;
  m_insideGameDirectory = core::IsClientDirectory(files, m_launcherDir, state.CocosClient);
  if (m_insideGameDirectory) {
    state.GameDirectory = m_launcherDir;
  } else {
    const std::string valueName = core::GameDirectoryValueName(m_appid);
    // The rest of the launcher appends to the game directory: a stored folder without its
    // trailing delimiter is completed. A value that is missing, unreadable or names no folder
    // (a file, a deleted folder) falls back to the default.
    state.GameDirectory = core::WithTrailingDelimiter(core::ReadMachineRegistry(
        m_services.registry, core::kRegistryString, core::kGameDirectoryKey, valueName));
    if (state.GameDirectory.empty() || !files.directoryExists(state.GameDirectory)) {
      state.GameDirectory = core::DefaultGameDirectory(m_launcherDir, m_appid);
      files.createDirectories(state.GameDirectory);
      core::WriteMachineRegistry(m_services.registry, core::kRegistryString,
                                 core::kGameDirectoryKey, valueName, state.GameDirectory);
    }
  }
  base::Trace(kTraceSource, "game directory " + state.GameDirectory +
                                (m_insideGameDirectory ? " (the launcher's own)" : ""));
}

void StartupCheck::keepLauncherCopy() {
  if (m_exeCopyName.empty()) return;
  platform::Files& files = m_services.files;
  const std::string& dir = m_app.state().GameDirectory;
  const std::string exeCopy = dir + m_exeCopyName;
  bool copy = true;
  if (files.fileExists(exeCopy)) {
    // Anything but a launcher under the launcher's name is replaced; a launcher only by a
    // higher version with the same number of parts.
    const std::string description = core::ReadFileDescription(files, exeCopy);
    const int order = core::CompareVersions(m_ownVersion, core::ReadFileVersion(files, exeCopy));
    copy = description != core::kLauncherDescription || order == 1;
  }
  if (!copy) return;
  // Failed copies are not the player's concern; the next start tries again.
  core::CopyFileReplacing(files, m_companionPath, dir + m_datCopyName);
  core::CopyFileReplacing(files, m_launcherPath, exeCopy);
}

void StartupCheck::keepParentCopy() {
  if (m_exeCopyName.empty()) return;
  if (!core::SamePath(m_app.state().GameDirectory, m_launcherDir)) return;
  const std::string parent = core::ParentDirectory(m_launcherDir);
  if (parent.empty()) return;
  platform::Files& files = m_services.files;
  if (files.fileExists(parent + m_exeCopyName)) return;
  core::CopyFileReplacing(files, m_launcherPath, parent + m_exeCopyName);
  core::CopyFileReplacing(files, m_companionPath, parent + m_datCopyName);
}

void StartupCheck::recoverClient() {
  const core::SharedState& state = m_app.state();
  // Only the classic client program is known by its description; a new-style client is never
  // replaced by whatever a search finds.
  if (state.CocosClient) return;
  platform::Files& files = m_services.files;
  const std::string clientPath = state.GameDirectory + update::ClientProgramPath(false);
  if (files.fileExists(clientPath) &&
      core::IsClassicClientDescription(core::ReadFileDescription(files, clientPath))) {
    return;
  }
  // A client program saved under another name beside the launcher is put back. The launcher's
  // own copies carry the launcher's description, so they are never taken for the client.
  for (const std::string& candidate : core::ListFiles(files, state.GameDirectory, "*.exe")) {
    if (!core::IsClassicClientDescription(core::ReadFileDescription(files, candidate))) continue;
    base::Trace(kTraceSource, "client program restored from " + candidate);
    core::CopyFileReplacing(files, candidate, clientPath);
    return;
  }
}

void StartupCheck::finish() {
  m_app.FMiniTimer.setEnabled(m_services.enabledMini && m_services.enabledMini());
  m_app.SpeedCheck.SetActive(true);
  m_app.FAtCheckVer = false;
  if (m_services.selectRememberedNode) m_services.selectRememberedNode();
}

}  // namespace application
