// The probe connection against a scripted socket: what a choice records and where it connects,
// the status texts, the challenge answer (checked by computing it here from the primitives),
// the sequence digits, frames and the cap on what is buffered, and the account answer boxes.

#include "servers/server_connection.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/build_settings.h"
#include "base/crypto.h"
#include "base/stream_cipher.h"
#include "base/text.h"
#include "platform/fake_host_resolver.h"
#include "platform/fakes.h"

namespace servers {
namespace {

// The demo keys that the build's enciphered key texts decipher to: K1 reads the answer back, K2
// enciphers challenges.
constexpr char kK1[] = "demo-answer-key-K1";
constexpr char kK2[] = "demo-challenge-key-K2-for-the-probe-00";

// A socket whose events the test raises; records what it was asked to do.
class ScriptedSocket final : public ProbeSocket {
 public:
  void open(const std::string& address, std::uint16_t port) override {
    m_connected = false;
    opened.emplace_back(address, port);
  }
  void close() override {
    const bool was = m_connected;
    m_connected = false;
    ++closes;
    if (was && onDisconnect) onDisconnect();
  }
  bool active() const override { return m_connected; }
  bool send(std::string_view bytes) override {
    if (!m_connected) return false;
    sent.emplace_back(bytes);
    return true;
  }
  // Hands over everything pending and empties it, so each byte is read once.
  std::string receiveAvailable() override { return std::exchange(m_pending, std::string()); }

  void connect() {
    m_connected = true;
    if (onConnect) onConnect();
  }
  // Appends before signalling, so data the connection has not read yet is kept in front of the new
  // data.
  void receive(std::string data) {
    m_pending += std::move(data);
    if (onRead) onRead();
  }
  void peerCloses() {
    m_connected = false;
    if (onDisconnect) onDisconnect();
  }
  // onError comes before onDisconnect. This order gives the error text before the disconnect text
  // in the status test.
  void fail(int code) {
    const bool was = m_connected;
    m_connected = false;
    if (onError) onError(code);
    if (was && onDisconnect) onDisconnect();
  }

  std::vector<std::pair<std::string, std::uint16_t>> opened;
  std::vector<std::string> sent;
  int closes = 0;

 private:
  bool m_connected = false;
  std::string m_pending;
};

// Defaulted equality lets whole vectors of shown statuses be compared.
struct Status {
  StatusKind kind;
  std::string text;
  bool operator==(const Status&) const = default;
};

// The connection holds references to the F* fields and its callbacks capture this. conn is
// declared last, so it is destroyed before everything it refers to.
class ProbeTest : public ::testing::Test {
 protected:
  ProbeTest() { makeConnection(); }

  // Replacing conn destroys the old connection and its socket; sock is repointed first so tests
  // always drive the current one.
  void makeConnection(ProbeKeys keys = ProbeKeys::fromBuild()) {
    auto socket = std::make_unique<ScriptedSocket>();
    sock = socket.get();
    ProbeServices services{loop,
                           jobs,
                           resolver,
                           boxes,
                           [this] {
                             ++publicIpAsked;
                             return publicIp;
                           },
                           [this](StatusKind k, const std::string& t) { shown.push_back({k, t}); },
                           [this](bool on) { buttons.push_back(on); },
                           [this] { return pcSwitch; },
                           [this](std::int32_t i) { comboIndex = i; },
                           [this](std::int32_t i) -> TServerItem* {
                             if (i < 1 || std::size_t(i) > info.ServerList().Count()) return nullptr;
                             return info.ServerList().GetItem(std::size_t(i - 1));
                           }};
    conn = std::make_unique<TServerConnection>(
        shared, info, coder,
        ProbeFields{FConnected, FTryConnecting, FNeedTokenID, FBufferStr, FCode, FAtCheckVer,
                    FNewAccount},
        std::move(services), std::move(socket), std::move(keys));
  }

  // Srvid "12" and MainSrvid "3" become CurServerId 12 and CurMainServerId 3 when the entry is
  // chosen.
  TServerItem& addEntry(std::string host, std::int32_t port) {
    TServerItem& e = info.ServerList().Add();
    e.Host = std::move(host);
    e.Port = port;
    e.DisplayName = "奥林一服";
    e.Srvid = "12";
    e.MainSrvid = "3";
    e.State = 2;
    e.CoCosPc = 9;  // no game-client change unless a test asks for one
    return e;
  }

  void choose(TServerItem& e, std::int32_t group = 0) {
    ServerNodeRef node{&e, group};
    // The inline runner resolves at once but the result comes back through the loop, so runPending
    // is needed before the socket is opened.
    conn->ConnectServer(&node);
    loop.runPending();
  }

  // Connects to a fresh entry and answers nothing yet.
  void connected() {
    choose(addEntry("127.0.0.1", 7000));
    sock->connect();
    // Cleared so tests see only what follows the connect.
    shown.clear();
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& s : shown) out.push_back(s.text);
    return out;
  }

  // Runs posted tasks only when runPending is called.
  platform::ManualEventLoop loop;
  base::InlineJobRunner jobs;
  std::shared_ptr<platform::FakeHostResolver> resolver =
      std::make_shared<platform::FakeHostResolver>();
  platform::ScriptedMessageBoxes boxes;
  core::SharedState shared;
  std::string publicIp = "127.0.0.9";
  int publicIpAsked = 0;
  TServerInfo info{shared, [] { return std::string(); }};
  TMessageCoder coder;
  bool FConnected = false, FTryConnecting = false, FNeedTokenID = false, FAtCheckVer = false;
  std::string FBufferStr, FNewAccount;
  std::uint8_t FCode = 0;
  std::vector<Status> shown;
  std::vector<bool> buttons;
  ui::TuSwitch* pcSwitch = nullptr;
  // -99 shows that the combo index setter was never called.
  std::int32_t comboIndex = -99;
  ScriptedSocket* sock = nullptr;
  std::unique_ptr<TServerConnection> conn;
};

// --- choosing a server -------------------------------------------------------------------------

TEST_F(ProbeTest, TreeChoiceRecordsTheServerAndConnectsToItsProxyPort) {
  resolver->set("s3-demo.localhost", "127.0.0.3");
  TServerItem& e = addEntry("s3-demo.localhost", 7001);
  e.GfHost = "127.0.0.1";
  e.Proxyport = 7002;
  e.Key = "";
  e.ResHost = "127.0.0.1";
  e.ResPort = 8001;
  e.PcUrlsuffix = "pc";
  e.coCosPcUrlsuffix = "cocos";
  choose(e, 1);

  ASSERT_EQ(sock->opened.size(), 1u);
  EXPECT_EQ(sock->opened[0], std::make_pair(std::string("127.0.0.1"), std::uint16_t(7002)));
  EXPECT_EQ(shared.ConnIP, "127.0.0.1");
  EXPECT_EQ(shared.ConnPort, 7002);
  EXPECT_EQ(shared.GameHostIP, "127.0.0.3");  // the host, not the proxy
  EXPECT_EQ(shared.GamePort, 7001);
  EXPECT_EQ(shared.SelName, "奥林一服");
  EXPECT_EQ(shared.SelResHost, "127.0.0.1");
  EXPECT_EQ(shared.SelResPort, 8001);
  EXPECT_EQ(shared.GfFlag, 1);
  EXPECT_EQ(shared.CurServerId, 12);
  EXPECT_EQ(shared.CurMainServerId, 3);
  EXPECT_EQ(shared.CurGroupIndex, 1);
  EXPECT_EQ(shared.LinkServerNode.index, 1);
  EXPECT_EQ(shared.LinkServerNode.gSrvid, "12");
  EXPECT_EQ(info.FInnerPcUrlsuffix, "pc");
  EXPECT_EQ(info.InnercocosPcUrlsuffix, "cocos");
  EXPECT_TRUE(FTryConnecting);
  EXPECT_TRUE(FNeedTokenID);
  EXPECT_EQ(shown, (std::vector<Status>{{StatusKind::Warning, "正在连接服务器"}}));
  // The routing message is offered before the connection is up, so it goes nowhere and the
  // sequence digit stays.
  EXPECT_TRUE(sock->sent.empty());
  EXPECT_EQ(FCode, 0);
}

// With no proxy port set the entry's port is used, so b connects to 7100. The connect address is
// cached in a one-entry list, while the game host is looked up on every choice: 1 + 2 = 3
// look-ups. The entry's IP keeps the host name.
TEST_F(ProbeTest, ProxyPortMinusOneMeansThePortAndHostsResolveOnce) {
  resolver->set("s1-demo.localhost", "127.0.0.1");
  TServerItem& a = addEntry("s1-demo.localhost", 7000);
  TServerItem& b = addEntry("s1-demo.localhost", 7100);
  choose(a);
  choose(b);
  ASSERT_EQ(sock->opened.size(), 2u);
  EXPECT_EQ(sock->opened[1], std::make_pair(std::string("127.0.0.1"), std::uint16_t(7000 + 100)));
  EXPECT_EQ(conn->ServerConnectList().Count(), 1u);
  EXPECT_EQ(a.IP, "s1-demo.localhost");
  // One look-up of the connect address; the game host is asked for at every choice.
  const auto asked = resolver->asked();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "s1-demo.localhost"), 3);
}

// A failed look-up is not cached and no address is recorded. The buttons come back on, and the
// next choice resolves again and adds the one list entry.
TEST_F(ProbeTest, UnresolvableHostFailsThenIsTriedAgainAtTheNextChoice) {
  TServerItem& e = addEntry("nowhere.localhost", 7000);
  choose(e);
  EXPECT_TRUE(sock->opened.empty());
  EXPECT_EQ(texts(), (std::vector<std::string>{"正在连接服务器", "服务器连接异常", "服务器已关闭"}));
  EXPECT_EQ(buttons.back(), true);
  EXPECT_EQ(shared.ConnIP, "");

  resolver->set("nowhere.localhost", "127.0.0.4");
  choose(e);
  ASSERT_EQ(sock->opened.size(), 1u);
  EXPECT_EQ(sock->opened[0].first, "127.0.0.4");
  EXPECT_EQ(conn->ServerConnectList().Count(), 1u);
}

// A null node shows nothing. A group node with no item, an empty host and a zero port each show
// the ask-for-server text once, three times in all.
TEST_F(ProbeTest, InvalidChoicesAskForAServer) {
  TServerItem& noHost = addEntry("", 7000);
  TServerItem& noPort = addEntry("127.0.0.1", 0);
  const ServerNodeRef group{nullptr, 0};
  conn->ConnectServer(nullptr);
  EXPECT_TRUE(shown.empty());
  conn->ConnectServer(&group);
  choose(noHost);
  choose(noPort);
  EXPECT_EQ(texts(), std::vector<std::string>(3, "请选择服务器..."));
  EXPECT_TRUE(sock->opened.empty());
}

// State 4 lets a player connect only when the public address, trimmed of surrounding white space,
// is in IpWhiteList. An empty list never admits. Port and server id are recorded before this gate.
TEST_F(ProbeTest, MaintenanceAdmitsOnlyWhitelistedPlayers) {
  struct Case {
    std::vector<std::string> whitelist;
    std::string publicIp;
    bool connects;
  } cases[] = {
      {{"127.0.0.5"}, "127.0.0.9", false},
      {{"127.0.0.5", "127.0.0.9"}, "127.0.0.9", true},
      {{"127.0.0.9"}, " 127.0.0.9\n", true},
      {{}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.publicIp);
    shared.IpWhiteList = c.whitelist;
    publicIp = c.publicIp;
    shown.clear();
    sock->opened.clear();
    TServerItem& e = addEntry("127.0.0.1", 7003);
    e.State = 4;
    e.Srvid = "44";
    choose(e);
    EXPECT_EQ(shared.ConnPort, 7003);  // recorded either way
    EXPECT_EQ(shared.LinkServerNode.gSrvid, "44");
    EXPECT_EQ(sock->opened.size(), c.connects ? 1u : 0u);
    EXPECT_EQ(texts().front(), c.connects ? "正在连接服务器" : "游戏服务器正在维护中...");
  }
}

// The held job is not run until the test calls it, so resolving() stays true. The second choice,
// made meanwhile, is dropped and only a's address is opened.
TEST_F(ProbeTest, ChoicesWhileLookingUpAreIgnored) {
  // A runner that keeps the job until the test releases it.
  struct HeldRunner : base::JobRunner {
    base::Job job;
    void start(std::string, base::Job j) override { job = std::move(j); }
  } held;
  ProbeServices services{loop, held, resolver, boxes, {}, {}, {}, {}, {}, {}};
  auto socket = std::make_unique<ScriptedSocket>();
  ScriptedSocket* s = socket.get();
  TServerConnection c(shared, info, coder,
                      ProbeFields{FConnected, FTryConnecting, FNeedTokenID, FBufferStr, FCode,
                                  FAtCheckVer, FNewAccount},
                      std::move(services), std::move(socket));
  resolver->set("a.localhost", "127.0.0.1");
  TServerItem& a = addEntry("a.localhost", 7000);
  TServerItem& b = addEntry("127.0.0.2", 7000);
  ServerNodeRef na{&a, 0}, nb{&b, 0};
  c.ConnectServer(&na);
  EXPECT_TRUE(c.resolving());
  c.ConnectServer(&nb);
  std::stop_source stop;
  held.job(stop.get_token());
  loop.runPending();
  EXPECT_FALSE(c.resolving());
  ASSERT_EQ(s->opened.size(), 1u);
  EXPECT_EQ(s->opened[0].first, "127.0.0.1");
}

// The connection is gone before its look-up finishes. The late result must not record anything, so
// ConnPort stays 0.
TEST_F(ProbeTest, ALookUpFinishingAfterTheConnectionIsGoneIsDropped) {
  struct HeldRunner : base::JobRunner {
    base::Job job;
    void start(std::string, base::Job j) override { job = std::move(j); }
  } held;
  {
    ProbeServices services{loop, held, resolver, boxes, {}, {}, {}, {}, {}, {}};
    TServerConnection c(shared, info, coder,
                        ProbeFields{FConnected, FTryConnecting, FNeedTokenID, FBufferStr, FCode,
                                    FAtCheckVer, FNewAccount},
                        std::move(services), std::make_unique<ScriptedSocket>());
    TServerItem& a = addEntry("a.localhost", 7000);
    ServerNodeRef na{&a, 0};
    c.ConnectServer(&na);
  }
  std::stop_source stop;
  held.job(stop.get_token());
  loop.runPending();  // must not touch the destroyed connection (ASan would tell)
  EXPECT_EQ(shared.ConnPort, 0);
}

// Choosing the connected server closes the link first (disconnect text), then connects again, so
// the address is opened twice.
TEST_F(ProbeTest, ChoosingTheConnectedServerAgainReconnects) {
  TServerItem& e = addEntry("127.0.0.1", 7000);
  choose(e);
  sock->connect();
  choose(e);
  EXPECT_EQ(texts(), (std::vector<std::string>{"正在连接服务器", "服务器状态良好", "服务器连接断开",
                                               "正在连接服务器"}));
  EXPECT_EQ(sock->opened.size(), 2u);
}

// While FAtCheckVer is set a choice is ignored outright. -1 resets the combo to 0 and asks for a
// server. Index 2 picks the second entry, resolves both GfHost and Host, connects on the proxy
// port and leaves SelResHost untouched.
TEST_F(ProbeTest, ComboboxChoice) {
  resolver->set("s2-demo.localhost", "127.0.0.2");
  addEntry("127.0.0.1", 7000);
  TServerItem& proxied = addEntry("s2-demo.localhost", 7001);
  proxied.GfHost = "s2-demo.localhost";
  proxied.Proxyport = 7002;
  proxied.Srvid = "77";

  FAtCheckVer = true;
  conn->ConnectServerByIndex(2);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(comboIndex, -99);
  FAtCheckVer = false;

  conn->ConnectServerByIndex(-1);  // the placeholder
  EXPECT_EQ(comboIndex, 0);
  EXPECT_EQ(texts(), std::vector<std::string>{"请选择服务器..."});

  shown.clear();
  shared.SelResHost = "kept";
  conn->ConnectServerByIndex(2);
  loop.runPending();
  EXPECT_EQ(comboIndex, 2);
  EXPECT_EQ(shared.LinkServerNode.comBoxInfo, 2);
  EXPECT_EQ(shared.LinkServerNode.gSrvid, "77");
  EXPECT_EQ(shared.SelResHost, "kept");
  EXPECT_EQ(shared.ConnIP, "127.0.0.2");
  EXPECT_EQ(shared.GameHostIP, "127.0.0.2");
  ASSERT_EQ(sock->opened.size(), 1u);
  EXPECT_EQ(sock->opened[0], std::make_pair(std::string("127.0.0.2"), std::uint16_t(7002)));
  EXPECT_EQ(shared.GfFlag, 1);
}

TEST_F(ProbeTest, GameClientRule) {
  // The handler stands for the switch's click handler, so the runs column counts how often
  // choosing an entry fires it.
  ui::TuSwitch sw("TuPcSwitch");
  int handlerRuns = 0;
  sw.OnClick = [&](ui::TControl& s) {
    ++handlerRuns;
    const bool on = static_cast<ui::TuSwitch&>(s).StateOn();
    shared.CocosClient = on;
    shared.LinkServerNode.SrvCoCosPc = on ? 3 : 4;
  };
  // Each row gives the entry's CoCosPc, whether a switch exists, the remembered SrvCoCosPc, the
  // switch's state before and after, Modinfo's cocospc, and the expected CocosClient, visibility
  // and handler runs.
  struct Case {
    std::int32_t cocosPc;
    bool hasSwitch;
    std::int32_t remembered;
    bool switchOn;
    int modSign;
    bool cocos;    // CocosClient afterwards
    bool visible;  // the switch afterwards
    int runs;      // handler runs
  } cases[] = {
      {0, true, 0, false, 0, true, false, 0},
      {1, true, 0, true, 0, false, false, 0},
      {2, true, 3, true, 0, true, true, 2},
      {2, true, 4, false, 0, false, true, 2},
      {2, true, 3, false, 0, false, true, 0},
      {2, false, 0, false, 1, true, false, 0},
      {2, false, 0, false, 0, false, false, 0},
      {5, true, 0, true, 0, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "CoCosPc " << c.cocosPc << " remembered " << c.remembered);
    pcSwitch = c.hasSwitch ? &sw : nullptr;
    sw.SetVisible(false);
    sw.SetState(c.switchOn);
    handlerRuns = 0;
    // Preset to the opposite of the expected value so a rule that never sets CocosClient fails.
    // For CoCosPc 2 with a switch it starts equal to the switch, and for 5 it starts false.
    shared.CocosClient = !c.cocos;  // so that a rule that leaves it shows up
    if (c.cocosPc == 2 && c.hasSwitch) shared.CocosClient = c.switchOn;
    if (c.cocosPc == 5) shared.CocosClient = false;
    shared.LinkServerNode.SrvCoCosPc = c.remembered;
    info.Modinfo().cocospc = c.modSign;
    TServerItem& e = addEntry("127.0.0.1", 7000);
    e.CoCosPc = c.cocosPc;
    choose(e);
    EXPECT_EQ(shared.CocosClient, c.cocos);
    EXPECT_EQ(sw.Visible(), c.hasSwitch && c.visible);
    EXPECT_EQ(sw.StateOn(), c.switchOn);
    EXPECT_EQ(handlerRuns, c.runs);
  }
}

// --- socket events -----------------------------------------------------------------------------

TEST_F(ProbeTest, StatusTextsOfTheSocketEvents) {
  // An error of 0 makes the peer close instead. buttonsAfter is the last value sent to the button
  // callback.
  struct Case {
    const char* name;
    bool connectFirst;
    int error;  // 0: the peer closes instead
    std::vector<std::string> texts;
    bool buttonsAfter;
  } cases[] = {
      {"refused", false, platform::kWsaConnectionRefused, {"无法连接服务器"}, false},
      {"timed out", false, platform::kWsaTimedOut, {"无法连接服务器"}, false},
      {"not a socket", false, platform::kWsaNotSocket, {}, false},
      {"other error", false, 10054, {"服务器连接异常"}, false},
      {"broken while up", true, 10054, {"服务器状态良好", "服务器连接异常", "服务器连接断开"}, true},
      {"closed while up", true, 0, {"服务器状态良好", "服务器连接断开"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    choose(addEntry("127.0.0.1", 7000));
    shown.clear();
    if (c.connectFirst) {
      sock->connect();
      EXPECT_TRUE(FConnected);
      EXPECT_FALSE(FTryConnecting);
    }
    // Cleared so the check below shows that a disconnect after being up sets the challenge wait
    // again.
    FNeedTokenID = false;
    if (c.error != 0) sock->fail(c.error);
    else sock->peerCloses();
    EXPECT_EQ(texts(), c.texts);
    EXPECT_EQ(buttons.back(), c.buttonsAfter);
    EXPECT_FALSE(FTryConnecting);
    if (c.connectFirst) {
      EXPECT_TRUE(FNeedTokenID);
    }
    // Resets the socket so the next case starts unconnected.
    sock->close();
  }
}

// A connect re-enables the buttons only when shared.UpdateFinished is set.
TEST_F(ProbeTest, ConnectEnablesTheButtonsOnlyOnceUpdatesAreDone) {
  choose(addEntry("127.0.0.1", 7000));
  buttons.clear();
  sock->connect();
  EXPECT_TRUE(buttons.empty());
  shared.UpdateFinished = true;
  choose(addEntry("127.0.0.1", 7000));
  buttons.clear();
  sock->connect();
  EXPECT_EQ(buttons, std::vector<bool>{true});
}

// --- challenge ---------------------------------------------------------------------------------

base::Bytes bytesOf(std::string_view s) {
  const auto v = base::asBytes(s);
  return {v.begin(), v.end()};
}

// The answer the proxy expects for token T, computed from the primitives: D = MD5 of the
// upper-case hexadecimal MD5 of T, as upper-case hexadecimal.
std::string expectedDigest(std::string_view token) {
  const std::string inner = base::hexUpper(base::md5(bytesOf(token)));
  return base::hexUpper(base::md5(bytesOf(inner)));
}

// The plain text of an answer packet "#d...!" under K1, read back with the primitives.
std::string answerPlain(const std::string& packet) {
  const std::string body = packet.substr(2, packet.size() - 3);
  const base::Bytes b64 = DecodeCoderBase64(body);
  return base::BlowfishDecryptText(std::string(b64.begin(), b64.end()), kK1);
}

TEST_F(ProbeTest, AnswersTheDocumentedChallengeWithTheBuildsKeys) {
  // The worked example of the demo backend's documentation: token, challenge and digest.
  const std::string frame =
      "#OTDHPCH>TSbAb~a&SVfBPxKuRCPRWRDzQUzGOzjTOQ@[LivOOxj>PEDVXEzXaULCXyTtZlHWayWvRjKvKjjqPEGzRE"
      "jpLEPSQzauXEz^Rh>JaB<@!";
  EXPECT_EQ(expectedDigest("demo-token-0123456789abcdef"), "18840530E67401114A095EB9BB3A7DC3");
  // The stored key texts are what the build holds, and decipher to the demo keys.
  EXPECT_EQ(base::DecryptWithMasterPhrase(ProbeKeys::fromBuild().k1Enciphered), kK1);
  EXPECT_EQ(base::DecryptWithMasterPhrase(ProbeKeys::fromBuild().k2Enciphered), kK2);
  // Pins the lengths of the stored enciphered key texts.
  EXPECT_EQ(std::string(ProbeKeys::fromBuild().k1Enciphered).size(), 60u);
  EXPECT_EQ(std::string(ProbeKeys::fromBuild().k2Enciphered).size(), 112u);

  connected();
  ASSERT_TRUE(FNeedTokenID);
  // In two pieces, as TCP may hand it over.
  sock->receive(frame.substr(0, 40));
  // The first 40 characters hold no '!', so no frame is complete yet and nothing is answered.
  EXPECT_TRUE(sock->sent.empty());
  sock->receive(frame.substr(40));
  ASSERT_EQ(sock->sent.size(), 1u);
  const std::string& packet = sock->sent[0];
  EXPECT_EQ(packet.substr(0, 2), "#0");
  EXPECT_EQ(packet.back(), '!');
  EXPECT_EQ(answerPlain(packet), "18840530E67401114A095EB9BB3A7DC3");
  EXPECT_FALSE(FNeedTokenID);
  // The answer used digit 0, so the next packet takes 1.
  EXPECT_EQ(FCode, 1);
}

TEST_F(ProbeTest, AnswersAFreshChallengeAndReadsWhatFollowsAsFrames) {
  const std::string token = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  std::array<std::uint8_t, 8> nonce{9, 8, 7, 6, 5, 4, 3, 2};
  // The challenge is built by hand: the token as UTF-16LE, Blowfish under K2 with a fixed nonce,
  // standard Base64, then coder Base64 between '#' and '!'.
  const std::string b64 = base::base64Encode(
      base::BlowfishEncryptBytes(base::utf16LeBytes(u"0f1e2d3c4b5a69788796a5b4c3d2e1f0"), kK2,
                                 nonce));
  const std::string challenge = "#" + EncodeCoderBase64(bytesOf(b64)) + "!";
  connected();
  // A '+' frame after the challenge is skipped, and the unfinished "#de" stays buffered for the
  // next read.
  sock->receive(challenge + "#+ignored!#de");
  ASSERT_EQ(sock->sent.size(), 1u);
  EXPECT_EQ(answerPlain(sock->sent[0]), expectedDigest(token));
  EXPECT_EQ(FBufferStr, "#de");
  EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(ProbeTest, AChallengeWithoutATokenLeavesTheNextDataAsChallenge) {
  connected();
  // An empty challenge yields no token, so no answer is sent and the wait continues.
  sock->receive("#!");  // nothing to decipher
  EXPECT_TRUE(sock->sent.empty());
  EXPECT_TRUE(FNeedTokenID);
  // A key that deciphers to nothing cannot answer either.
  makeConnection(ProbeKeys{"", ""});
  connected();
  sock->receive("#WUHhWUHhWUHhWUHhWUHhWUHh!");
  EXPECT_TRUE(sock->sent.empty());
  EXPECT_TRUE(FNeedTokenID);
}

// --- packets and frames ------------------------------------------------------------------------

TEST_F(ProbeTest, SequenceDigitsRunZeroToNineThenOneToNine) {
  connected();
  FNeedTokenID = false;
  std::string digits;
  // The digit runs 0 to 9 and then wraps to 1, not 0: twenty packets give "01234567891234567891".
  for (int i = 0; i < 20; ++i) conn->SendPacket("x");
  for (const std::string& p : sock->sent) {
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p.front(), '#');
    EXPECT_EQ(p.substr(2), "x!");
    digits += p[1];
  }
  EXPECT_EQ(digits, "01234567891234567891");
  // Nothing is sent, and no digit used, while not connected.
  sock->close();
  conn->SendPacket("y");
  EXPECT_EQ(sock->sent.size(), 20u);
  // FCode holds the next digit. After the twentieth packet used 1 it is 2, and a send while closed
  // leaves it there.
  EXPECT_EQ(FCode, 2);
}

TEST(ExtractFrames, SplitsCompleteFramesAndKeepsTheRest) {
  struct Case {
    std::string in;
    std::vector<std::string> frames;
    std::string kept;
  } cases[] = {
      {"#abc!#de", {"abc"}, "#de"},
      {"#a!#b!", {"a", "b"}, ""},
      {"xx#a!y", {"a"}, "y"},  // fewer than two characters: left for later
      {"noise", {}, "noise"},  // no "!": nothing to do yet
      {"no#frame", {}, "no#frame"},
      {"no frame!", {}, ""},  // no "#" at all: dropped
      {"a!b#c", {}, "#c"},
      {"#!", {""}, ""},
      {"##x!", {"#x"}, ""},
      {"#a!!!", {"a"}, ""},
      {"!!", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string buffer = c.in;
    EXPECT_EQ(ExtractFrames(buffer), c.frames);
    EXPECT_EQ(buffer, c.kept);
  }
}

TEST_F(ProbeTest, BufferedTextIsCappedAndTheConnectionClosed) {
  connected();
  FNeedTokenID = false;
  // Exactly kMaxReceiveBuffer characters without a '!' are still kept.
  sock->receive("#" + std::string(kMaxReceiveBuffer - 1, 'a'));
  EXPECT_EQ(FBufferStr.size(), kMaxReceiveBuffer);
  EXPECT_TRUE(sock->active());
  // One character more empties the buffer and closes the connection, which shows one disconnect
  // text.
  sock->receive("b");
  EXPECT_TRUE(FBufferStr.empty());
  EXPECT_FALSE(sock->active());
  EXPECT_EQ(texts(), std::vector<std::string>{"服务器连接断开"});

  // The challenge waiting for its end is capped the same way.
  connected();
  ASSERT_TRUE(FNeedTokenID);
  // Text with no '!' while waiting for the challenge hits the same cap and closes the connection.
  sock->receive(std::string(kMaxReceiveBuffer + 1, 'c'));
  EXPECT_FALSE(sock->active());
  sock->connect();
  sock->receive("#!");
  EXPECT_TRUE(FNeedTokenID);  // the dropped text did not linger in front of the next challenge
}

// --- account answers -----------------------------------------------------------------------------

// A header as a game server writes it: AES-128 ECB under the zero-padded pass word, Base64
// variant.
std::string serverHeader(std::string_view passWord, const TDefaultMessage& msg) {
  base::ensureCryptoReady();
  std::uint8_t key[16] = {};
  // The key is the first 16 bytes of the pass word, zero-filled when it is shorter.
  std::memcpy(key, passWord.data(), std::min<std::size_t>(passWord.size(), 16));
  base::Bytes body(32, 0);
  const auto record = msg.toBytes();
  // The record sits at the front of two AES blocks; the rest stays zero.
  std::copy(record.begin(), record.end(), body.begin());
  gcry_cipher_hd_t h = nullptr;
  EXPECT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_ECB, 0), 0u);
  EXPECT_EQ(gcry_cipher_setkey(h, key, sizeof key), 0u);
  EXPECT_EQ(gcry_cipher_encrypt(h, body.data(), body.size(), nullptr, 0), 0u);
  gcry_cipher_close(h);
  return EncodeCoderBase64(body);
}

TEST_F(ProbeTest, AccountAnswersShowTheirBoxes) {
  using platform::MessageIcon;
  struct Case {
    std::uint16_t ident;
    std::int32_t recog;
    // The 505/0 text includes the name kept in FNewAccount. Idents 503 and 510 show no box, and
    // only 509 uses the error icon.
    std::string text;  // empty: no box
    MessageIcon icon = MessageIcon::None;
  } cases[] = {
      {504, 9, "您的帐号创建成功。\r请妥善保管您的帐号和密码，\r并且不要因任何原因把帐号和密码告诉任何其他人。"},
      {505, -2, "此帐号名被禁止使用！"},
      {505, 0, "帐号 \"neo\" 已被其他的玩家使用了。\r请选择其它帐号名注册。"},
      {505, 1, "验证码输入错误，请重新输入！！！"},
      {505, 7, "帐号创建失败，请确认帐号是否包括空格、及非法字符！Code: 7"},
      {506, 3, "密码修改成功。"},
      {507, -2, "此帐号被锁定！"},
      {507, -1, "输入的原始密码不正确！"},
      {507, 0, "输入的帐号不存在！！！"},
      {507, 5, "输入的新密码长度小于四位！"},
      {508, -1, "密码找回成功。"},
      {509, -3, "答案输入不正确！！！", MessageIcon::Error},
      {509, -2, "此帐号被锁定！！！\r请稍候三分钟再重新执行此操作。", MessageIcon::Error},
      {509, -1, "问题答案不正确！！！", MessageIcon::Error},
      {509, 0, "输入的帐号不存在！！！", MessageIcon::Error},
      {509, 4, "未知错误！", MessageIcon::Error},
      {503, 0, ""},
      {510, 0, ""},
  };
  FNewAccount = "neo";
  connected();
  FNeedTokenID = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ident << " " << c.recog);
    boxes.clear();
    TDefaultMessage msg;
    msg.Ident = c.ident;
    msg.Recog = c.recog;
    const std::string header = serverHeader(base::build::kCoderPassWord, msg);
    ASSERT_EQ(header.size(), 44u);
    // The frame is the 44-character header followed by a body.
    sock->receive("#" + header + "body!");
    if (c.text.empty()) {
      EXPECT_TRUE(boxes.shown().empty());
      continue;
    }
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, c.text);
    EXPECT_EQ(boxes.shown()[0].caption, "提示信息");
    EXPECT_EQ(boxes.shown()[0].icon, c.icon);
  }
}

TEST_F(ProbeTest, ShortAndPlusFramesAreIgnored) {
  TDefaultMessage msg;
  msg.Ident = 506;
  const std::string header = serverHeader(base::build::kCoderPassWord, msg);
  // The documented header of Ident 504, Recog -2, under the default pass word.
  conn->ProcessServerMessage("rx?SNSdTis~tXTIa<aABjLB<OSkETgSjXp>N{QOeU[S=");
  ASSERT_EQ(boxes.shown().size(), 1u);
  // The first nine characters are three UTF-8 bytes each, hence 27.
  EXPECT_EQ(boxes.shown()[0].text.substr(0, 27), "您的帐号创建成功。");
  boxes.clear();
  // A '+' frame is skipped, and so is a header one character short of 44.
  conn->ProcessServerMessage("+" + header);
  conn->ProcessServerMessage(header.substr(0, 43));
  EXPECT_TRUE(boxes.shown().empty());
}

// A dotted four-part address anywhere in the text counts; three parts do not.
TEST(IsIPAddress, FindsADottedAddressAnywhere) {
  EXPECT_TRUE(IsIPAddress("127.0.0.1"));
  EXPECT_TRUE(IsIPAddress("host-10.1.2.3"));
  EXPECT_FALSE(IsIPAddress("s1-demo.localhost"));
  EXPECT_FALSE(IsIPAddress("1.2.3"));
  EXPECT_FALSE(IsIPAddress(""));
}

}  // namespace
}  // namespace servers
