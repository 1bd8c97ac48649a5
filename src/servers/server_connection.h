#pragma once
// The probe connection to the chosen game server or its protection proxy: choosing a server
// records it in the shared state for the game launch, opens a TCP connection, answers the
// proxy's token challenge and reports on the status line whether the server answers. The
// launcher never plays over this connection. UI thread only; host look-ups and the public
// address run on a worker and come back through the loop.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/liveness.h"
#include "base/worker.h"
#include "core/shared_state.h"
#include "platform/client_socket.h"
#include "platform/event_loop.h"
#include "platform/host_resolver.h"
#include "platform/services.h"
#include "servers/message_coder.h"
#include "servers/server_info.h"
#include "servers/server_list_json.h"
#include "ui/controls.h"
#include "servers/status_kind.h"

namespace servers {

// --- the socket the probe talks through ------------------------------------------------------

// Error codes arrive in Winsock numbering (platform::toWinsockError).
class ProbeSocket {
 public:
  virtual ~ProbeSocket() = default;
  std::function<void()> onConnect;
  std::function<void()> onRead;
  std::function<void()> onDisconnect;  // closed by either side after onConnect
  std::function<void(int code)> onError;

  // Starts connecting to a dotted IPv4 address; the outcome arrives as events.
  virtual void open(const std::string& address, std::uint16_t port) = 0;
  // An active connection reports onDisconnect before close() returns; an attempt still under
  // way is dropped without an event.
  virtual void close() = 0;
  // From onConnect until the disconnect.
  virtual bool active() const = 0;
  virtual bool send(std::string_view bytes) = 0;
  virtual std::string receiveAvailable() = 0;
};

// ProbeSocket over the platform's non-blocking client socket.
class ClientProbeSocket final : public ProbeSocket {
 public:
  explicit ClientProbeSocket(platform::EventLoop& loop);
  void open(const std::string& address, std::uint16_t port) override;
  void close() override { m_socket.close(); }
  bool active() const override { return m_socket.connected(); }
  bool send(std::string_view bytes) override { return m_socket.send(bytes); }
  std::string receiveAvailable() override { return m_socket.receiveAvailable(); }

 private:
  platform::ClientSocket m_socket;
};

// --- resolved hosts --------------------------------------------------------------------------

class TServerConnectInfo {
 public:
  std::string Domain;  // the host text it was added for
  std::string IP;      // dotted IPv4 address, empty until resolved
  std::int32_t Port = 0;
  std::string ResIP;
  std::int32_t ResPort = 0;
  bool Connect = false;           // resolved
  std::uint32_t LastConnect = 0;  // tick count of the resolution
};

// Grows only: a host is resolved once per run (an empty result is tried again).
class TServerConnectList {
 public:
  // Appends an entry for Domain without looking for an existing one.
  TServerConnectInfo& AddDomain(const std::string& Domain);
  // The first entry whose Domain or IP equals Address exactly, or nullptr.
  TServerConnectInfo* GetServer(const std::string& Address);
  std::size_t Count() const { return FList.size(); }

 private:
  std::vector<std::unique_ptr<TServerConnectInfo>> FList;
};

// True when the text contains a dotted IPv4 address anywhere ("x1.2.3.4y" counts).
bool IsIPAddress(std::string_view Text);

// --- frames ----------------------------------------------------------------------------------

// Takes every complete frame ("#" content "!") off the front of `buffer`, in order. Text before
// a frame's "#" is dropped, a buffer without any "#" is emptied, and an unfinished frame stays
// as "#" plus its text. "#abc!#de" gives "abc" and keeps "#de".
std::vector<std::string> ExtractFrames(std::string& buffer);

// The largest amount of received text kept while waiting for a frame's end.
inline constexpr std::size_t kMaxReceiveBuffer = 64 * 1024;

// --- the token challenge ---------------------------------------------------------------------

// The answer body to a challenge frame's content (the text between "#" and "!"), under the
// plain keys: the token is the content decoded and deciphered under K2; the answer is MD5 of
// MD5 of it (upper-case hexadecimal texts), enciphered under K1 and coded. Empty when the
// content yields no token.
std::string AnswerChallenge(std::string_view content, std::string_view k1, std::string_view k2);

// The probe keys as the build stores them: enciphered with the master phrase.
struct ProbeKeys {
  std::string k1Enciphered;
  std::string k2Enciphered;
  static ProbeKeys fromBuild();
};

// --- the connection --------------------------------------------------------------------------

// The application object's fields this engine keeps up to date; they stay the application's.
struct ProbeFields {
  bool& FConnected;
  bool& FTryConnecting;
  bool& FNeedTokenID;
  std::string& FBufferStr;
  std::uint8_t& FCode;
  const bool& FAtCheckVer;
  const std::string& FNewAccount;
};

struct ProbeServices {
  platform::EventLoop& loop;
  base::JobRunner& jobs;
  std::shared_ptr<platform::HostResolver> resolver;
  platform::MessageBoxes& boxes;
  // The player's public address; blocking, so it is asked on a worker.
  PublicIpLookup GetIp;
  std::function<void(StatusKind, const std::string&)> print;
  std::function<void(bool enabled)> setActionButtons;
  // The skin's game-client switch, or nullptr; asked when a choice is applied.
  std::function<ui::TuSwitch*()> gameClientSwitch = {};
  // The server combobox: selects an item, and gives the entry of an item (nullptr for the
  // placeholder and outside the list).
  std::function<void(std::int32_t index)> selectComboIndex = {};
  std::function<TServerItem*(std::int32_t index)> comboEntry = {};
};

// A tree node as the server tree hands it over: the entry it holds (nullptr when its data is
// not a server entry) and its group's position.
struct ServerNodeRef {
  TServerItem* item = nullptr;
  std::int32_t groupPosition = -1;
};

class TServerConnection {
 public:
  TServerConnection(core::SharedState& shared, TServerInfo& serverInfo, TMessageCoder& coder,
                    ProbeFields fields, ProbeServices services, std::unique_ptr<ProbeSocket> socket,
                    ProbeKeys keys = ProbeKeys::fromBuild());
  ~TServerConnection();
  TServerConnection(const TServerConnection&) = delete;
  TServerConnection& operator=(const TServerConnection&) = delete;

  // A choice in the server tree; nullptr for no node.
  void ConnectServer(const ServerNodeRef* Node);
  // A choice in the server combobox.
  void ConnectServerByIndex(std::int32_t Index);

  // Frames and sends a body while connected: "#", the sequence digit, the body, "!".
  void SendPacket(std::string_view Body);
  // One frame's content from the server.
  void ProcessServerMessage(std::string_view Content);

  void Close() { m_socket->close(); }
  // A choice waits for its look-ups; further choices are ignored meanwhile.
  bool resolving() const { return m_resolving; }
  TServerConnectList& ServerConnectList() { return m_connectList; }
  ProbeSocket& socket() { return *m_socket; }

 private:
  struct Choice;
  struct Lookups;

  void SocketConnect();
  void SocketDisconnect();
  void SocketError(int ErrorCode);
  void SocketRead();

  // Runs the look-ups of a choice on a worker (or at once when none is needed) and then
  // finish() on the UI thread.
  void resolveThenFinish(std::shared_ptr<Choice> choice);
  void finish(Choice& choice, const Lookups& found);
  void openProbe(const std::string& address, std::int32_t port);
  void applyGameClientRule(std::int32_t CoCosPc);
  // Answers one challenge frame (with its marks); leaves FNeedTokenID set when it cannot.
  void answerChallenge(const std::string& frame);
  void print(StatusKind kind, const std::string& text) {
    if (m_services.print) m_services.print(kind, text);
  }
  void setActionButtons(bool enabled) {
    if (m_services.setActionButtons) m_services.setActionButtons(enabled);
  }

  core::SharedState& m_shared;
  TServerInfo& m_serverInfo;
  TMessageCoder& m_coder;
  ProbeFields m_f;
  ProbeServices m_services;
  std::unique_ptr<ProbeSocket> m_socket;
  ProbeKeys m_keys;
  TServerConnectList m_connectList;
  // The challenge frame as far as it has arrived.
  std::string m_challenge;
  bool m_resolving = false;
  base::Liveness m_liveness;
};

}  // namespace servers
