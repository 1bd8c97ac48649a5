/*
 * Probes the chosen game server. A choice from the tree (ConnectServer) or the combobox
 * (ConnectServerByIndex) is copied into a Choice. Its names are resolved on a worker when needed.
 * finish() then writes it into the shared state, checks the white list for State 4 entries and
 * opens the socket through openProbe. Socket events return through SocketConnect,
 * SocketDisconnect, SocketError and SocketRead. The first whole frame read after opening is
 * answered as the token challenge; later frames pass through ExtractFrames to
 * ProcessServerMessage. m_resolving blocks new choices while look-ups run, and the liveness token
 * keeps posted results and re-entered events from reaching a destroyed connection.
 */
#include "servers/server_connection.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <regex>
#include <utility>

#include "base/build_settings.h"
#include "base/crypto.h"
#include "base/stream_cipher.h"

namespace servers {

namespace {

// The code a choice reports when it has no address to connect to.
constexpr int kNoAddress = 1110;
// The code for a port no socket can use (WSAEADDRNOTAVAIL).
constexpr int kBadPort = 10049;

constexpr char kChooseServer[] = "请选择服务器...";
constexpr char kMaintenance[] = "游戏服务器正在维护中...";
constexpr char kConnecting[] = "正在连接服务器";
constexpr char kConnected[] = "服务器状态良好";
constexpr char kConnectionLost[] = "服务器连接断开";
constexpr char kServerClosed[] = "服务器已关闭";
constexpr char kCannotConnect[] = "无法连接服务器";
constexpr char kConnectionFault[] = "服务器连接异常";

// Exactly a dotted IPv4 address in canonical form (no leading zeros), which the system would
// resolve to itself: no look-up is needed for it.
bool isDottedIpv4(std::string_view text) {
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    const std::size_t start = i;
    while (i < text.size() && i - start < 4 && text[i] >= '0' && text[i] <= '9') ++i;
    // The digit run stops at four, which is enough to reject "1000" without reading further. A
    // parsed group then has at most three digits, so the value cannot overflow.
    const std::size_t digits = i - start;
    if (digits == 0 || digits > 3 || (digits > 1 && text[start] == '0')) return false;
    int value = 0;
    std::from_chars(text.data() + start, text.data() + i, value);
    if (value > 255) return false;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  return i == text.size();
}

std::int32_t decimalOr0(std::string_view text) {
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a decimal int32: "12" gives 12, while "12a", an empty text and a value
  // outside the int32 range all give 0.
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

std::string md5Upper(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  return base::hexUpper(base::md5(base::ByteView(p, text.size())));
}

}  // namespace

// --- socket ----------------------------------------------------------------------------------

ClientProbeSocket::ClientProbeSocket(platform::EventLoop& loop) : m_socket(loop) {
  // Each event is forwarded to the interface's handler, tested at the moment of the call, so
  // handlers may be set after construction or cleared again.
  m_socket.onConnect = [this] {
    if (onConnect) onConnect();
  };
  m_socket.onRead = [this] {
    if (onRead) onRead();
  };
  m_socket.onDisconnect = [this] {
    if (onDisconnect) onDisconnect();
  };
  m_socket.onError = [this](int code) {
    // Platform codes are turned into Winsock numbering here, as ProbeSocket's users expect.
    if (onError) onError(platform::toWinsockError(code));
  };
}

void ClientProbeSocket::open(const std::string& address, std::uint16_t port) {
  m_socket.open(address, port);
}

// --- resolved hosts --------------------------------------------------------------------------

TServerConnectInfo& TServerConnectList::AddDomain(const std::string& Domain) {
  // Entries are held by unique_ptr, so the returned reference stays valid while the vector grows.
  // A Choice keeps such a pointer across the worker's look-ups.
  auto entry = std::make_unique<TServerConnectInfo>();
  entry->Domain = Domain;
  FList.push_back(std::move(entry));
  return *FList.back();
}

TServerConnectInfo* TServerConnectList::GetServer(const std::string& Address) {
  // A linear search that matches either the text an entry was added for or its resolved address.
  for (const auto& entry : FList)
    if (entry->Domain == Address || entry->IP == Address) return entry.get();
  return nullptr;
}

bool IsIPAddress(std::string_view Text) {
  // Compiled once, on first use. regex_search matches the pattern anywhere, so text around an
  // address does not prevent a match.
  static const std::regex pattern(
      R"(((?:(?:25[0-5]|2[0-4]\d|((1\d{2})|([1-9]?\d)))\.){3}(?:25[0-5]|2[0-4]\d|((1\d{2})|([1-9]?\d)))))");
  return std::regex_search(Text.begin(), Text.end(), pattern);
}

// --- frames ----------------------------------------------------------------------------------

std::vector<std::string> ExtractFrames(std::string& buffer) {
  std::vector<std::string> frames;
  // Works on a cursor and trims the buffer once, so many small frames cost linear time. What
  // is kept is always a suffix of the buffer starting with "#".
  std::size_t pos = 0;
  const std::string_view all(buffer);
  // Stops when fewer than two characters remain or no "!" is left. An unfinished tail is then kept
  // for the next read.
  while (all.size() - pos >= 2 && all.find('!', pos) != std::string_view::npos) {
    std::size_t start;
    if (all[pos] == '#') {
      start = pos + 1;
    } else {
      // Text before the next "#" is skipped. With no "#" left, everything to the end is dropped.
      const std::size_t hash = all.find('#', pos);
      if (hash == std::string_view::npos) {
        pos = all.size();
        break;
      }
      start = hash + 1;
    }
    const std::size_t bang = all.find('!', start);
    if (bang == std::string_view::npos) {
      // The frame has not ended yet, so the text from its "#" on is kept. For example "!#ab" keeps
      // "#ab".
      pos = start - 1;
      break;
    }
    frames.emplace_back(all.substr(start, bang - start));
    pos = bang + 1;
  }
  // One erase at the end keeps the cost linear however many frames were taken.
  buffer.erase(0, pos);
  return frames;
}

// --- challenge -------------------------------------------------------------------------------

std::string AnswerChallenge(std::string_view content, std::string_view k1, std::string_view k2) {
  try {
    // Decoding or deciphering may throw; any exception gives an empty answer below.
    const std::string token = base::BlowfishDecryptText(DecodeCoderText(content), k2);
    if (token.empty()) return {};
    // MD5 is applied twice, each time to the upper-case hexadecimal text of the previous step.
    const std::string digest = md5Upper(md5Upper(token));
    return EncodeCoderText(base::BlowfishEncryptText(digest, k1));
  } catch (const std::exception&) {
    // An unusable key or a cipher failure: no answer, the next data is taken as a challenge.
    return {};
  }
}

// The keys stay enciphered in memory and are deciphered only when a challenge is answered.
ProbeKeys ProbeKeys::fromBuild() {
  return {base::build::kProbeK1Enciphered, base::build::kProbeK2Enciphered};
}

// --- connection ------------------------------------------------------------------------------

// The values of the chosen entry, copied, so a server list reloaded while the look-ups run
// cannot pull them away.
struct EntryValues {
  std::string Host, GfHost, ResHost, Key, DisplayName, Srvid, MainSrvid, PcUrlsuffix,
      coCosPcUrlsuffix;
  // A Proxyport of -1 means the entry's Port is connected to directly, as ConnectServer and
  // ConnectServerByIndex choose.
  std::int32_t Port = 0, Proxyport = -1, ResPort = 0, State = 0, CoCosPc = 0;

  explicit EntryValues(const TServerItem& e)
      : Host(e.Host), GfHost(e.GfHost), ResHost(e.ResHost), Key(e.Key),
        DisplayName(e.DisplayName), Srvid(e.Srvid), MainSrvid(e.MainSrvid),
        PcUrlsuffix(e.PcUrlsuffix), coCosPcUrlsuffix(e.coCosPcUrlsuffix), Port(e.Port),
        Proxyport(e.Proxyport), ResPort(e.ResPort), State(e.State), CoCosPc(e.CoCosPc) {}
};

struct TServerConnection::Choice {
  explicit Choice(TServerItem& e) : item(&e), entry(e) {}
  bool tree = true;
  TServerItem* item;  // written only while it is still in the server list
  EntryValues entry;
  std::string address;   // the proxy, else the host
  std::int32_t port = 0;
  TServerConnectInfo* cached = nullptr;  // tree path: the resolved-host entry of the address
  bool lookUpAddress = false;
  bool lookUpHost = false;
  bool lookUpPublicIp = false;
};

struct TServerConnection::Lookups {
  std::string address;
  std::string host;
  std::string publicIp;
};

TServerConnection::TServerConnection(core::SharedState& shared, TServerInfo& serverInfo,
                                     TMessageCoder& coder, ProbeFields fields,
                                     ProbeServices services, std::unique_ptr<ProbeSocket> socket,
                                     ProbeKeys keys)
    : m_shared(shared),
      m_serverInfo(serverInfo),
      m_coder(coder),
      m_f(fields),
      m_services(std::move(services)),
      m_socket(std::move(socket)),
      m_keys(std::move(keys)) {
  // These callbacks capture this; the destructor clears them again.
  m_socket->onConnect = [this] { SocketConnect(); };
  m_socket->onDisconnect = [this] { SocketDisconnect(); };
  m_socket->onError = [this](int code) { SocketError(code); };
  m_socket->onRead = [this] { SocketRead(); };
}

TServerConnection::~TServerConnection() {
  // The socket is destroyed after this body, and any event it raises then finds no handler, so it
  // cannot reach a half-destroyed connection.
  m_socket->onConnect = nullptr;
  m_socket->onDisconnect = nullptr;
  m_socket->onError = nullptr;
  m_socket->onRead = nullptr;
}

void TServerConnection::ConnectServer(const ServerNodeRef* Node) {
  // While look-ups for an earlier choice run, new choices are dropped, not queued.
  if (m_resolving || Node == nullptr) return;
  setActionButtons(true);
  TServerItem* item = Node->item;
  // An entry without a host or a positive port cannot be probed; the status line asks for another
  // choice.
  if (item == nullptr || item->Host.empty() || item->Port <= 0) {
    print(StatusKind::Warning, kChooseServer);
    return;
  }
  // Both an attempt under way and an open connection are closed before the new choice is made.
  if (m_f.FTryConnecting) m_socket->close();
  if (m_f.FConnected) m_socket->close();

  auto choice = std::make_shared<Choice>(*item);
  choice->tree = true;
  // A protection host, when present, is connected to instead of the game host. Proxyport replaces
  // Port unless it is -1: Proxyport -1 with Port 7000 gives 7000, and Proxyport 7100 gives 7100.
  choice->address = item->GfHost.empty() ? item->Host : item->GfHost;
  choice->port = item->Proxyport == -1 ? item->Port : item->Proxyport;

  // The selection is recorded before any look-up, so it is in the shared state even if finish()
  // later stops at the white list.
  m_shared.LinkServerNode.gSrvid = item->Srvid;
  m_shared.LinkServerNode.index = Node->groupPosition;
  m_shared.CurGroupIndex = Node->groupPosition;

  // The resolved-host cache is keyed by the connect address. A new entry starts with an empty IP,
  // so its first choice asks for a look-up and later choices reuse the stored address.
  TServerConnectInfo* cached = m_connectList.GetServer(choice->address);
  if (cached == nullptr) {
    cached = &m_connectList.AddDomain(choice->address);
    cached->Port = item->Port;
  }
  choice->cached = cached;
  choice->lookUpAddress = cached->IP.empty();
  choice->lookUpHost = true;
  // Only an entry whose State is 4 needs the player's public address, for the white-list check in
  // finish().
  choice->lookUpPublicIp = item->State == 4;
  resolveThenFinish(std::move(choice));
}

void TServerConnection::ConnectServerByIndex(std::int32_t Index) {
  if (m_resolving) return;
  // -1 becomes 0. While FAtCheckVer is set, the choice is ignored.
  if (Index == -1) Index = 0;
  if (m_f.FAtCheckVer) return;
  setActionButtons(true);
  // The index is recorded and the combobox selected before the entry is checked, so a placeholder
  // choice still moves the selection.
  m_shared.LinkServerNode.comBoxInfo = Index;
  if (m_services.selectComboIndex) m_services.selectComboIndex(Index);
  TServerItem* item = m_services.comboEntry ? m_services.comboEntry(Index) : nullptr;
  if (item == nullptr || item->Host.empty() || item->Port <= 0) {
    print(StatusKind::Warning, kChooseServer);
    return;
  }
  if (m_f.FTryConnecting) m_socket->close();

  auto choice = std::make_shared<Choice>(*item);
  choice->tree = false;
  choice->address = item->GfHost.empty() ? item->Host : item->GfHost;
  choice->port = item->Proxyport == -1 ? item->Port : item->Proxyport;
  // This path has no cache. Text that contains a dotted address is used as it stands; anything
  // else is resolved on every choice.
  choice->lookUpAddress = !IsIPAddress(choice->address);
  choice->lookUpHost = true;
  resolveThenFinish(std::move(choice));
}

void TServerConnection::resolveThenFinish(std::shared_ptr<Choice> choice) {
  Lookups known;
  // A dotted address resolves to itself: no worker for it.
  if (choice->lookUpAddress && isDottedIpv4(choice->address)) {
    known.address = choice->address;
    choice->lookUpAddress = false;
  } else if (!choice->lookUpAddress && !choice->tree) {
    known.address = choice->address;
  }
  if (choice->lookUpHost && isDottedIpv4(choice->entry.Host)) {
    known.host = choice->entry.Host;
    choice->lookUpHost = false;
  }
  // With nothing to look up, finish() runs at once on this thread and m_resolving is never set.
  if (!choice->lookUpAddress && !choice->lookUpHost && !choice->lookUpPublicIp) {
    finish(*choice, known);
    return;
  }

  m_resolving = true;
  // Everything the worker needs is copied out first, so the worker reads no member of this object.
  const base::LivenessToken token = m_liveness.token();
  const platform::Poster poster = m_services.loop.poster();
  const std::shared_ptr<platform::HostResolver> resolver = m_services.resolver;
  const PublicIpLookup getIp = m_services.GetIp;
  const std::string address = choice->lookUpAddress ? choice->address : std::string();
  const std::string host = choice->lookUpHost ? choice->entry.Host : std::string();
  const bool wantPublicIp = choice->lookUpPublicIp;
  m_services.jobs.start(
      "server look-up",
      [self = this, token, poster, resolver, getIp, address, host, wantPublicIp, known,
       choice](std::stop_token) mutable {
        Lookups found = known;
        // A missing resolver or GetIp leaves that value as known before, which for a value meant
        // to be looked up is empty.
        if (!address.empty() && resolver) found.address = resolver->resolveIpv4(address);
        if (!host.empty() && resolver) found.host = resolver->resolveIpv4(host);
        if (wantPublicIp && getIp) found.publicIp = getIp();
        // `self` is touched only on the UI thread, and only while the token says it lives.
        poster.post(token.guard([self, choice = std::move(choice), found = std::move(found)] {
          // Cleared on the UI thread, so choices are accepted again once the results are applied.
          self->m_resolving = false;
          self->finish(*choice, found);
        }));
      });
}

void TServerConnection::finish(Choice& choice, const Lookups& found) {
  const EntryValues& e = choice.entry;
  TServerItem* item = nullptr;
  const TServerList& list = m_serverInfo.ServerList();
  // The entry is written only if its pointer is still in the current server list. After a reload,
  // item stays null and only the copied values are used.
  for (std::size_t i = 0; i < list.Count(); ++i)
    if (list.GetItem(i) == choice.item) item = choice.item;

  std::string connectTo;
  if (choice.tree) {
    TServerConnectInfo& cached = *choice.cached;
    // Only the first look-up fills a cache entry; later choices of the same address keep its IP
    // and tick count.
    if (cached.IP.empty()) {
      cached.IP = found.address;
      cached.Connect = true;
      cached.LastConnect = m_services.loop.tickCount();
      if (item) item->IP = choice.address;
    }
    connectTo = cached.IP;
  } else {
    // Combobox choices use this look-up's result directly.
    connectTo = found.address;
  }

  if (item) item->Active = true;
  m_shared.SelName = e.DisplayName;
  m_shared.SelKey = e.Key;
  // The entry's key becomes the message coder's password before the probe opens.
  SetCoderPassWord(m_coder, e.Key);
  m_shared.GameHostIP = found.host;
  // GamePort is the entry's own port, while ConnPort is the one connected to, which may be the
  // proxy port.
  m_shared.GamePort = e.Port;
  m_shared.ConnIP = connectTo;
  m_shared.ConnPort = choice.port;
  if (choice.tree) {
    m_shared.SelResHost = e.ResHost;
    m_shared.SelResPort = e.ResPort;
  } else {
    m_shared.LinkServerNode.gSrvid = e.Srvid;
  }

  // The white-list check comes after the choice is written to the shared state but before the
  // socket opens. A refused choice therefore stays recorded without any connection attempt.
  if (choice.tree && e.State == 4) {
    const std::string publicIp = trimmed(found.publicIp);
    const auto& white = m_shared.IpWhiteList;
    // An address that could not be learned is empty and never admitted.
    if (publicIp.empty() || std::find(white.begin(), white.end(), publicIp) == white.end()) {
      print(StatusKind::Warning, kMaintenance);
      return;
    }
  }

  openProbe(connectTo, choice.port);

  // Server ids that are not plain decimals become 0.
  m_shared.CurServerId = decimalOr0(e.Srvid);
  m_shared.CurMainServerId = decimalOr0(e.MainSrvid);

  m_shared.GfFlag = 0;
  // GfFlag is reset for every choice and is set only when a protection host was chosen.
  if (!e.GfHost.empty()) {
    m_shared.GfFlag = 1;
    // Offered while the connection is still being made, so the socket does not take it.
    TDefaultMessage route;
    // The server id and the game port are narrowed to 16 bits, so an id of 70000 would become
    // 4464.
    route.Tag = static_cast<std::uint16_t>(m_shared.CurServerId);
    route.Series = static_cast<std::uint16_t>(e.Port);
    SendPacket("#" + EncodeDefaultMessage(route) + "!");
  }

  applyGameClientRule(e.CoCosPc);

  // The entry's path suffixes replace the server info's inner suffixes on every choice, empty ones
  // included.
  m_serverInfo.FInnerPcUrlsuffix = e.PcUrlsuffix;
  m_serverInfo.InnercocosPcUrlsuffix = e.coCosPcUrlsuffix;
}

void TServerConnection::openProbe(const std::string& address, std::int32_t port) {
  // An active connection reports its disconnect inside close(). Because FConnected is already
  // false, that report shows kServerClosed, which kConnecting then replaces.
  m_f.FTryConnecting = true;
  m_f.FConnected = false;
  m_socket->close();
  // A new connection starts by expecting a challenge, so any leftover partial challenge is
  // dropped.
  m_f.FNeedTokenID = true;
  m_challenge.clear();
  print(StatusKind::Warning, kConnecting);
  // Only a resolved address is handed to the socket, so it never looks a name up on this
  // thread; anything else fails as a connection without an address does.
  if (!isDottedIpv4(address)) {
    // Both events are raised by hand, so the status line ends with the disconnect text and the
    // buttons end enabled, as after a real failed attempt.
    SocketError(kNoAddress);
    SocketDisconnect();
    return;
  }
  // The port is checked before narrowing, so 70000 is refused rather than wrapped to 4464.
  if (port < 1 || port > 65535) {
    SocketError(kBadPort);
    SocketDisconnect();
    return;
  }
  m_socket->open(address, static_cast<std::uint16_t>(port));
}

void TServerConnection::applyGameClientRule(std::int32_t CoCosPc) {
  ui::TuSwitch* sw = m_services.gameClientSwitch ? m_services.gameClientSwitch() : nullptr;
  // Values 0 and 1 fix the client and hide the switch, 2 lets the player choose, and any other
  // value changes nothing.
  switch (CoCosPc) {
    case 0:
      m_shared.CocosClient = true;
      if (sw) sw->SetVisible(false);
      return;
    case 1:
      m_shared.CocosClient = false;
      if (sw) sw->SetVisible(false);
      return;
    case 2:
      if (sw == nullptr) {
        // Without a switch, value 2 falls back to the mod list's "cocospc" flag, where 1 selects
        // the Cocos client.
        m_shared.CocosClient = m_serverInfo.Modinfo().cocospcSign() == 1;
        return;
      }
      sw->SetVisible(true);
      {
        // The remembered value is read but not written here: 3 with the switch on, or 4 with it
        // off, triggers the double click.
        const std::int32_t remembered = m_shared.LinkServerNode.SrvCoCosPc;
        // Two clicks leave the switch as it is and run its handler for that state once more.
        if ((remembered == 3 && sw->StateOn()) || (remembered == 4 && !sw->StateOn())) {
          sw->Click();
          sw->Click();
        }
      }
      return;
    default:
      return;
  }
}

void TServerConnection::SendPacket(std::string_view Body) {
  // Unless the socket is connected, nothing is sent and the sequence digit does not advance.
  if (!m_socket->active()) return;
  std::string packet;
  packet.reserve(Body.size() + 3);
  packet += '#';
  // The digit runs from 1 to 9 and wraps: FCode 9 sends "9" and becomes 1. A starting FCode of 0
  // sends "0" once.
  packet += static_cast<char>('0' + m_f.FCode);
  packet.append(Body);
  packet += '!';
  m_socket->send(packet);
  m_f.FCode = static_cast<std::uint8_t>(m_f.FCode + 1);
  if (m_f.FCode > 9) m_f.FCode = 1;
}

void TServerConnection::SocketConnect() {
  // An event from a socket that is no longer connected is ignored.
  if (!m_socket->active()) return;
  m_f.FConnected = true;
  m_f.FTryConnecting = false;
  print(StatusKind::Normal, kConnected);
  // The action buttons are enabled here only once the update has finished.
  if (m_shared.UpdateFinished) setActionButtons(true);
}

void TServerConnection::SocketDisconnect() {
  // The text depends on whether a connection had been made. FNeedTokenID is set again, so the next
  // connection starts with a challenge.
  print(StatusKind::Error, m_f.FConnected ? kConnectionLost : kServerClosed);
  m_f.FConnected = false;
  m_f.FTryConnecting = false;
  m_f.FNeedTokenID = true;
  setActionButtons(true);
}

void TServerConnection::SocketError(int ErrorCode) {
  m_f.FTryConnecting = false;
  // kWsaNotSocket changes no text. Timeouts and refusals are reported as unreachable, and every
  // other code as a connection fault. The buttons are disabled in each case.
  if (ErrorCode != platform::kWsaNotSocket) {
    const bool unreachable =
        ErrorCode == platform::kWsaTimedOut || ErrorCode == platform::kWsaConnectionRefused;
    print(StatusKind::Error, unreachable ? kCannotConnect : kConnectionFault);
  }
  setActionButtons(false);
}

void TServerConnection::SocketRead() {
  std::string data = m_socket->receiveAvailable();
  // Until the challenge is answered, received text goes to m_challenge and not to the frame
  // buffer.
  if (m_f.FNeedTokenID) {
    m_challenge += data;
    data.clear();
    // The challenge is the first whole frame: one that arrives in pieces is answered once
    // complete, and what follows it is read as ordinary frames.
    while (m_f.FNeedTokenID) {
      const std::size_t end = m_challenge.find('!');
      if (end == std::string::npos) {
        // A challenge that grows beyond kMaxReceiveBuffer without its "!" ends the connection.
        if (m_challenge.size() > kMaxReceiveBuffer) {
          m_challenge.clear();
          m_socket->close();
        }
        return;
      }
      const std::string frame = m_challenge.substr(0, end + 1);
      m_challenge.erase(0, end + 1);
      // A frame that cannot be answered is still consumed, and the loop takes the next whole frame
      // as the challenge.
      answerChallenge(frame);
    }
    // For example, m_challenge "#c!#a!#b" answers "#c!" and passes "#a!#b" on, from which
    // ExtractFrames gives "a" and keeps "#b".
    data = std::exchange(m_challenge, std::string());
    if (data.empty()) return;
  }

  std::string& buffer = m_f.FBufferStr;
  buffer += data;
  const std::vector<std::string> frames = ExtractFrames(buffer);
  // The limit is checked after extraction, so only an unfinished frame above it is dropped.
  if (buffer.size() > kMaxReceiveBuffer) {
    // A frame this long is no message of ours: drop it rather than hold it.
    buffer.clear();
    m_socket->close();
  }
  // Handled after the buffer is settled: a message box lets socket events in meanwhile.
  const base::LivenessToken token = m_liveness.token();
  for (const std::string& content : frames) {
    // The token is taken before the loop, so a message box that leads to this object's destruction
    // stops the remaining frames.
    if (!token.alive()) return;
    ProcessServerMessage(content);
  }
}

void TServerConnection::answerChallenge(const std::string& frame) {
  // The frame still carries its marks: "#xyz!" gives the content "xyz".
  if (frame.size() < 2) return;
  const std::string content = frame.substr(1, frame.size() - 2);
  std::string k1;
  std::string k2;
  try {
    // The keys are deciphered on every challenge. If either fails, FNeedTokenID stays set.
    k1 = base::DecryptWithMasterPhrase(m_keys.k1Enciphered);
    k2 = base::DecryptWithMasterPhrase(m_keys.k2Enciphered);
  } catch (const std::exception&) {
    return;
  }
  const std::string answer = AnswerChallenge(content, k1, k2);
  if (answer.empty()) return;
  SendPacket(answer);
  // The flag is cleared only after a non-empty answer has been handed to SendPacket.
  m_f.FNeedTokenID = false;
}

void TServerConnection::ProcessServerMessage(std::string_view Content) {
  // Contents that start with "+" or are shorter than 44 characters are ignored. Only the first 44
  // characters are decoded, as the message header.
  if (Content.empty() || Content.front() == '+' || Content.size() < 44) return;
  const TDefaultMessage msg = DecodeDefaultMessage(m_coder, Content.substr(0, 44));
  std::string text;
  // Idents 504 to 509 each map to a fixed text, chosen by Recog for 505, 507 and 509. Any other
  // ident shows nothing.
  switch (msg.Ident) {
    case 504:
      text = "您的帐号创建成功。\r请妥善保管您的帐号和密码，\r并且不要因任何原因把帐号和密码告诉任何其他人。";
      break;
    case 505:
      switch (msg.Recog) {
        case -2: text = "此帐号名被禁止使用！"; break;
        case 0:
          // The rejected account name is inserted from FNewAccount.
          text = "帐号 \"" + m_f.FNewAccount + "\" 已被其他的玩家使用了。\r请选择其它帐号名注册。";
          break;
        case 1: text = "验证码输入错误，请重新输入！！！"; break;
        default:
          text = "帐号创建失败，请确认帐号是否包括空格、及非法字符！Code: " + std::to_string(msg.Recog);
      }
      break;
    case 506: text = "密码修改成功。"; break;
    case 507:
      switch (msg.Recog) {
        case -2: text = "此帐号被锁定！"; break;
        case -1: text = "输入的原始密码不正确！"; break;
        case 0: text = "输入的帐号不存在！！！"; break;
        default: text = "输入的新密码长度小于四位！";
      }
      break;
    case 508: text = "密码找回成功。"; break;
    case 509:
      switch (msg.Recog) {
        case -3: text = "答案输入不正确！！！"; break;
        case -2: text = "此帐号被锁定！！！\r请稍候三分钟再重新执行此操作。"; break;
        case -1: text = "问题答案不正确！！！"; break;
        case 0: text = "输入的帐号不存在！！！"; break;
        default: text = "未知错误！";
      }
      break;
    default: return;
  }
  // Only ident 509 shows the error icon.
  m_services.boxes.show(text, "提示信息", platform::MessageButtons::Ok,
                        msg.Ident == 509 ? platform::MessageIcon::Error
                                         : platform::MessageIcon::None);
}

}  // namespace servers
