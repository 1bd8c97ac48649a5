/*
 * Tests the launcher's self-update. The script-line builders LauncherReplaceScriptLines and
 * DatReplaceScriptLines are checked line by line once the retry lines are filtered out.
 * UpdateMySelf and UpdateDatFile are then run against a scripted HTTP client and a recording
 * process service. The fixture is itself the SelfUpdateHost, collecting every printed text and
 * trace. It builds a fresh context from its members on each call, so a case can change info,
 * running or the HTTP script before calling context(). A started script is checked by reading back
 * the file named as the program of a recorded process request.
 */
#include "update/self_update.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/bytes.h"
#include "base/crypto.h"
#include "core/shared_state.h"
#include "platform/fake_http.h"
#include "platform/fakes.h"
#include "platform/services.h"
#include "../../support/temp_file.h"
#include "support/zip_builder.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The retry machinery every loop carries around the listed lines.
bool isRetryLine(const std::string& line) {
  // rfind with position 0 only tests for a prefix. The "if not exist " prefix also removes the
  // lines that complete the pair, which is why the listed-line expectations below never show them.
  return line.rfind("set /a tries", 0) == 0 || line.rfind("if %tries%", 0) == 0 ||
         line == ":GiveUp" || line.rfind("if not exist ", 0) == 0;
}

// Keeps the remaining lines in their order, so a test compares the exact sequence of labels, del,
// move, start and self-delete lines.
Lines listedLines(const Lines& script) {
  Lines out;
  for (const auto& line : script) {
    if (!isRetryLine(line)) out.push_back(line);
  }
  return out;
}

// The fifth argument is the work directory and the sixth the temporary one. When the two are
// equal, no "rd/s/q" line appears. When the work directory lies under the temporary one, it is
// removed just before the restart.
TEST(ReplaceScriptTest, ListedLinesOfEachVariant) {
  const std::string tmp = "C:\\Users\\p\\Temp\\";
  struct Case {
    const char* name;
    Lines script;
    Lines expected;
  };
  // In the ZIP case the destination New.exe is still deleted under the launcher's name. In both
  // configuration cases every delete loop targets Login.dat, whatever the destination is called,
  // and the move goes to the given destination.
  const Case cases[] = {
      {"plain launcher package: no rd line, the work directory is the temporary one",
       LauncherReplaceScriptLines("C:\\Game\\Login.exe", "C:\\Game\\Login.exe",
                                  {"C:\\Game\\Login.exe"}, {tmp + "tmpA1.tmp"}, tmp, tmp),
       {":DelMySelf", "del \"C:\\Game\\Login.exe\"",
        "if exist \"C:\\Game\\Login.exe\" goto DelMySelf", ":DelMyOldExe",
        "del \"C:\\Game\\Login.exe\"", "if exist \"C:\\Game\\Login.exe\" goto DelMyOldExe",
        ":DeleteDest0", "del \"C:\\Game\\Login.exe\"",
        "if exist \"C:\\Game\\Login.exe\" goto DeleteDest0", ":moveFile0",
        "move \"" + tmp + "tmpA1.tmp\" \"C:\\Game\\Login.exe\"",
        "if exist \"" + tmp + "tmpA1.tmp\" goto moveFile0", "\"C:\\Game\\Login.exe\"", "del %0"}},
      {"ZIP launcher package from outside the game directory: the .exe member deletes the "
       "launcher's name, the work directory is removed",
       LauncherReplaceScriptLines("D:\\Down\\Login.exe", "C:\\Game\\Login.exe",
                                  {"C:\\Game\\New.exe", "C:\\Game\\x.dll"},
                                  {tmp + "W1\\New.exe", tmp + "W1\\x.dll"}, tmp + "W1\\", tmp),
       {":DelMySelf", "del \"D:\\Down\\Login.exe\"",
        "if exist \"D:\\Down\\Login.exe\" goto DelMySelf", ":DelMyOldExe",
        "del \"C:\\Game\\Login.exe\"", "if exist \"C:\\Game\\Login.exe\" goto DelMyOldExe",
        ":DeleteDest0", "del \"C:\\Game\\Login.exe\"",
        "if exist \"C:\\Game\\Login.exe\" goto DeleteDest0", ":DeleteDest1",
        "del \"C:\\Game\\x.dll\"", "if exist \"C:\\Game\\x.dll\" goto DeleteDest1", ":moveFile0",
        "move \"" + tmp + "W1\\New.exe\" \"C:\\Game\\New.exe\"",
        "if exist \"" + tmp + "W1\\New.exe\" goto moveFile0", ":moveFile1",
        "move \"" + tmp + "W1\\x.dll\" \"C:\\Game\\x.dll\"",
        "if exist \"" + tmp + "W1\\x.dll\" goto moveFile1", "rd/s/q \"" + tmp + "W1\\\"",
        "\"C:\\Game\\Login.exe\"", "del %0"}},
      {"plain launcher package after a configuration script of the same pass: the restart "
       "waits until that script has deleted itself",
       LauncherReplaceScriptLines("C:\\Game\\Login.exe", "C:\\Game\\Login.exe",
                                  {"C:\\Game\\Login.exe"}, {tmp + "tmpA1.tmp"}, tmp, tmp,
                                  tmp + "Dat1.bat"),
       {":DelMySelf", "del \"C:\\Game\\Login.exe\"",
        "if exist \"C:\\Game\\Login.exe\" goto DelMySelf", ":DelMyOldExe",
        "del \"C:\\Game\\Login.exe\"", "if exist \"C:\\Game\\Login.exe\" goto DelMyOldExe",
        ":DeleteDest0", "del \"C:\\Game\\Login.exe\"",
        "if exist \"C:\\Game\\Login.exe\" goto DeleteDest0", ":moveFile0",
        "move \"" + tmp + "tmpA1.tmp\" \"C:\\Game\\Login.exe\"",
        "if exist \"" + tmp + "tmpA1.tmp\" goto moveFile0", ":WaitDatScript",
        "if exist \"" + tmp + "Dat1.bat\" goto WaitDatScript", ":DatScriptGone",
        "\"C:\\Game\\Login.exe\"", "del %0"}},
      {"plain configuration file with restart: the fourteen lines",
       DatReplaceScriptLines("C:\\Game\\Login.exe", "C:\\Game\\Login.exe", tmp,
                             {tmp + "tmpB2.tmp"}, {"C:\\Game\\Login.dat"}, true, tmp),
       {":DelMySelf", "del \"C:\\Game\\Login.dat\"",
        "if exist \"C:\\Game\\Login.dat\" goto DelMySelf", ":DelMyOldExe",
        "del \"C:\\Game\\Login.dat\"", "if exist \"C:\\Game\\Login.dat\" goto DelMyOldExe",
        ":DeleteDest0", "del \"C:\\Game\\Login.dat\"",
        "if exist \"C:\\Game\\Login.dat\" goto DeleteDest0", ":moveFile0",
        "move \"" + tmp + "tmpB2.tmp\" \"C:\\Game\\Login.dat\"",
        "if exist \"" + tmp + "tmpB2.tmp\" goto moveFile0", "\"C:\\Game\\Login.exe\"", "del %0"}},
      {"ZIP configuration package without restart: a .dat member takes the launcher's "
       "companion name, no start line",
       DatReplaceScriptLines("C:\\Game\\Login.exe", "C:\\Game\\Login.exe", tmp + "W2\\",
                             {tmp + "W2\\cfg.dat"}, {"C:\\Game\\cfg.dat"}, false, tmp),
       {":DelMySelf", "del \"C:\\Game\\Login.dat\"",
        "if exist \"C:\\Game\\Login.dat\" goto DelMySelf", ":DelMyOldExe",
        "del \"C:\\Game\\Login.dat\"", "if exist \"C:\\Game\\Login.dat\" goto DelMyOldExe",
        ":DeleteDest0", "del \"C:\\Game\\Login.dat\"",
        "if exist \"C:\\Game\\Login.dat\" goto DeleteDest0", ":moveFile0",
        "move \"" + tmp + "W2\\cfg.dat\" \"C:\\Game\\cfg.dat\"",
        "if exist \"" + tmp + "W2\\cfg.dat\" goto moveFile0", "rd/s/q \"" + tmp + "W2\\\"",
        "del %0"}},
  };
  // Whatever the variant, the script's last line deletes the script itself, so nothing follows
  // "del %0".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listedLines(c.script), c.expected);
    EXPECT_EQ(c.script.back(), "del %0");
  }
  // Fourteen is four loops of three lines each (label, command, "if exist" check), for DelMySelf,
  // DelMyOldExe, DeleteDest0 and moveFile0: 4 × 3 = 12, plus the start line and "del %0".
  EXPECT_EQ(listedLines(cases[3].script).size(), 14u);
}

TEST(ReplaceScriptTest, RestartFromOutsideTheGameDirectoryFindsTheWholePairThere) {
  // A script replaces one half of the pair (program, companion file) in the game directory and
  // deletes the running launcher's half; a restarted launcher without the other half ends at
  // once, so it is taken from beside the running launcher when the game directory lacks it.
  // A launcher script first waits for a configuration script of the same pass to end, which
  // puts the new companion file there; without one it gives the file a moment to appear.
  const std::string tmp = "T\\";
  // The running launcher sits outside the game directory, while home is where the game keeps it.
  // This difference is what produces the completing lines.
  const std::string outside = "D:\\Down\\Login.exe", home = "C:\\Game\\Login.exe";
  const std::string waitDat =
      "if not exist \"C:\\Game\\Login.dat\" ping -n 4 127.0.0.1 >nul";
  // Copies the companion file from beside the running launcher, but only when it is still missing
  // at home and present there.
  const std::string copyDat =
      "if not exist \"C:\\Game\\Login.dat\" if exist \"D:\\Down\\Login.dat\" copy /y "
      "\"D:\\Down\\Login.dat\" \"C:\\Game\\Login.dat\" >nul";
  // The same rule applied to the program, used by a configuration script that restarts the
  // launcher.
  const std::string copyExe =
      "if not exist \"C:\\Game\\Login.exe\" if exist \"D:\\Down\\Login.exe\" copy /y "
      "\"D:\\Down\\Login.exe\" \"C:\\Game\\Login.exe\" >nul";
  struct Case {
    const char* name;
    Lines script;
    Lines completing;  // the lines between the last move and ":GiveUp"
  };
  // A configuration script without restart gets no completing lines, because the launcher script
  // that follows restarts and completes the pair itself. Running from home needs no completing
  // lines at all.
  const Case cases[] = {
      {"new launcher: the companion file follows",
       LauncherReplaceScriptLines(outside, home, {home}, {tmp + "tmp1.tmp"}, tmp, tmp),
       {waitDat, copyDat}},
      {"new launcher after a configuration script: it waits for that script to end, at most "
       "ten minutes, then completes the pair",
       LauncherReplaceScriptLines(outside, home, {home}, {tmp + "tmp1.tmp"}, tmp, tmp,
                                  tmp + "Dat1.bat"),
       {"set /a tries=0", ":WaitDatScript", "if %tries% GEQ 600 goto DatScriptGone",
        "if %tries% GTR 0 ping -n 2 127.0.0.1 >nul", "set /a tries+=1",
        "if exist \"T\\Dat1.bat\" goto WaitDatScript", ":DatScriptGone", copyDat}},
      {"new configuration with restart: the program follows",
       DatReplaceScriptLines(outside, home, tmp, {tmp + "tmp2.tmp"}, {"C:\\Game\\Login.dat"},
                             true, tmp),
       {copyExe}},
      {"new configuration before a new launcher: the launcher script restarts",
       DatReplaceScriptLines(outside, home, tmp, {tmp + "tmp2.tmp"}, {"C:\\Game\\Login.dat"},
                             false, tmp),
       {}},
      {"inside the game directory: the pair is there",
       LauncherReplaceScriptLines(home, home, {home}, {tmp + "tmp1.tmp"}, tmp, tmp), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Walks back from ":GiveUp" until the line before is the last "goto moveFile" check, so
    // [first, giveUp) holds exactly what lies between the final move loop and ":GiveUp". For the
    // inside case, first stays at giveUp and the slice is empty.
    const auto giveUp = std::find(c.script.begin(), c.script.end(), ":GiveUp");
    ASSERT_NE(giveUp, c.script.end());
    auto first = giveUp;
    while (first != c.script.begin() && (first - 1)->find(" goto moveFile") == std::string::npos)
      --first;
    // If no move loop is found, first reaches the beginning and the case fails here instead of
    // comparing an unrelated slice.
    ASSERT_NE(first, c.script.begin());
    EXPECT_EQ(Lines(first, giveUp), c.completing);
  }
}

TEST(ReplaceScriptTest, EveryLoopWaitsBetweenTriesAndGivesUpToTheLauncherThere) {
  const Lines script = LauncherReplaceScriptLines("D:\\Down\\Login.exe", "C:\\Game\\Login.exe",
                                                  {"C:\\Game\\Login.exe"}, {"T\\tmp1.tmp"},
                                                  "T\\", "T\\");
  // Each label: reset before it, then the bound and the wait before its command.
  for (std::size_t i = 0; i < script.size(); ++i) {
    const std::string& line = script[i];
    // Every label except ":GiveUp" opens a retry loop. This script has no configuration script to
    // wait for, so its only labels are the delete and move loops.
    if (line.empty() || line[0] != ':' || line == ":GiveUp") continue;
    SCOPED_TRACE(line);
    // Both bounds are asserted before indexing i - 1 and i + 3, so a label at either end of the
    // script fails the test instead of reading out of range.
    ASSERT_GE(i, 1u);
    ASSERT_LT(i + 3, script.size());
    EXPECT_EQ(script[i - 1], "set /a tries=0");
    // A loop ends after 600 tries, each try after the first being preceded by the ping. When a
    // loop runs out, control jumps to ":GiveUp" instead of looping for ever.
    EXPECT_EQ(script[i + 1], "if %tries% GEQ 600 goto GiveUp");
    EXPECT_EQ(script[i + 2], "if %tries% GTR 0 ping -n 2 127.0.0.1 >nul");
    EXPECT_EQ(script[i + 3], "set /a tries+=1");
  }
  // On giving up, the launcher outside is started only when home has no launcher. Home is then
  // started, and the script deletes itself.
  const Lines tail(script.end() - 4, script.end());
  EXPECT_EQ(tail, (Lines{":GiveUp",
                         "if not exist \"C:\\Game\\Login.exe\" if exist \"D:\\Down\\Login.exe\" "
                         "\"D:\\Down\\Login.exe\"",
                         "\"C:\\Game\\Login.exe\"", "del %0"}));
}

TEST(ReplaceScriptTest, PathsTheScriptCannotCarry) {
  // Rejects percent, double quote, ampersand, pipe, caret, both angle brackets, exclamation mark,
  // carriage return and line feed. Spaces, parentheses and non-ASCII letters are still accepted.
  for (const char* bad : {"C:\\a%b", "C:\\a\"b", "C:\\a&b", "C:\\a|b", "C:\\a^b", "C:\\a<b",
                          "C:\\a>b", "C:\\a!b", "C:\\a\rb", "C:\\a\nb"}) {
    EXPECT_FALSE(isScriptSafePath(bad)) << bad;
  }
  EXPECT_TRUE(isScriptSafePath("C:\\Program Files (x86)\\游戏\\Login.exe"));
}

// --- the steps, against the scripted HTTP client and the recording process service ----------

std::string md5Of(const std::string& bytes) {
  // Hashes the raw bytes with base::md5 and writes them as upper-case hex. The tests announce
  // files in this form through LoginVerMD5 and DatVerMD5.
  const auto d = base::md5(base::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          bytes.size()));
  return base::hexUpper(base::ByteView(d.data(), d.size()));
}

// Deriving from SelfUpdateHost lets context() hand *this to the code under test, so every Print
// and Trace lands in printed and traces.
class SelfUpdateTest : public ::testing::Test, public SelfUpdateHost {
 public:
  SelfUpdateTest() : tmp("x") {
    // Drops the last character of the temporary path before appending "game" and "temp". Each
    // directory then ends with the platform delimiter, so file names are appended directly.
    const std::string root = tmp.path().substr(0, tmp.path().size() - 1);
    game = root + "game" + platform::pathDelimiter();
    temp = root + "temp" + platform::pathDelimiter();
    fs::create_directories(fs::path(game));
    fs::create_directories(fs::path(temp));
    // The running launcher starts inside the game directory as "old launcher". Its MD5 is what the
    // "current" cases announce.
    running = game + "Login.exe";
    write(running, "old launcher");
    write(game + "Login.dat", "old config");
  }

  void Print(const std::string& text) override { printed.push_back(text); }
  void Trace(const std::string& why) override { traces.push_back(why); }

  static void write(const std::string& path, const std::string& bytes) {
    std::ofstream(fs::path(path), std::ios::binary) << bytes;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(fs::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Built anew on every call from the fixture's current members, so changes to info, running or
  // the scripted answers made before the call are what the step sees.
  SelfUpdateContext context() {
    return SelfUpdateContext{info, game, running, temp, "", http, processes, *this};
  }
  // Each offer has an address of its own, so earlier answers never stand in for it.
  void offerLauncher(const std::string& fileName, const std::string& body,
                     std::optional<platform::ScriptedHttpClient::Answer> answer = {}) {
    // The counter gives each offer a different URL, so an answer scripted for an earlier offer can
    // never be served for this one.
    info.LoginVerURL = "http://127.0.0.1/" + std::to_string(++offers) + "/Login.exe";
    info.LoginVerFile = fileName;
    info.LoginVerMD5 = md5Of(body);
    // By default the body is served with 200. A given answer replaces that default, while the
    // announced MD5 still comes from body. For example, a 404 answer keeps the MD5 of "new".
    http.script(info.LoginVerURL, answer ? *answer : platform::ScriptedHttpClient::ok(body));
  }
  std::string scriptText() {
    // at(0) throws when no process was started, so a test that reads the script without a request
    // fails loudly.
    return read(processes.requests().at(0).program);
  }

  testing_support::TempFile tmp;
  std::string game, temp, running;
  core::SharedState shared;
  servers::TServerInfo info{shared, nullptr};
  platform::ScriptedHttpClient http;
  platform::FakeProcesses processes;
  Lines printed;
  Lines traces;
  int offers = 0;
};

TEST_F(SelfUpdateTest, NewLauncherStartsAHiddenIdleScriptInTheTemporaryDirectory) {
  offerLauncher("Login.exe", "new launcher");
  auto c = context();
  EXPECT_TRUE(UpdateMySelf(c));
  ASSERT_EQ(processes.requests().size(), 1u);
  const auto& request = processes.requests()[0];
  EXPECT_TRUE(request.hidden);
  EXPECT_TRUE(request.idlePriority);
  EXPECT_TRUE(request.arguments.empty());
  EXPECT_EQ(request.program.rfind(temp, 0), 0u);
  // The script name is the temporary directory, then 32 characters, then ".bat".
  EXPECT_EQ(request.program.size(), temp.size() + 32 + 4);
  EXPECT_EQ(request.program.substr(request.program.size() - 4), ".bat");
  const std::string text = scriptText();
  EXPECT_NE(text.find(":moveFile0\r\n"), std::string::npos);
  // The restart line is followed directly by the self-delete. Both end in CRLF, as the script file
  // is written.
  EXPECT_NE(text.find("\"" + game + "Login.exe\"\r\ndel %0\r\n"), std::string::npos);
  EXPECT_EQ(text.find("WaitDatScript"), std::string::npos);  // no configuration script to wait for
  // The four texts in this order are what a successful launcher step prints.
  EXPECT_EQ(printed, (Lines{kTextCheckLauncher, kTextDownloadingLauncher, kTextLauncherReady,
                            kTextLauncherStepEnd}));
}

// In every case UpdateMySelf returns false, starts no process and leaves the installed launcher as
// it was. Only some cases show the failure text.
TEST_F(SelfUpdateTest, LauncherStepsThatEndWithoutAScript) {
  struct Case {
    const char* name;
    std::function<void(SelfUpdateTest&)> arrange;
    bool failureShown;
  };
  const Case cases[] = {
      {"current launcher", [](SelfUpdateTest& t) {
         // The announced body equals the installed one, so the step ends as current without
         // showing a failure.
         t.offerLauncher("Login.exe", "old launcher");
       }, false},
      {"download refused", [](SelfUpdateTest& t) {
         // A refused download ends quietly. The mismatched hash, the bad names and the
         // percent-sign path all show kTextUpdateFailed followed by the file name.
         t.offerLauncher("Login.exe", "new", platform::ScriptedHttpClient::ok("gone", 404));
       }, false},
      {"body other than announced", [](SelfUpdateTest& t) {
         t.offerLauncher("Login.exe", "new");
         t.info.LoginVerMD5 = md5Of("something else");
       }, true},
      {"name leaving the game directory", [](SelfUpdateTest& t) {
         t.offerLauncher("..\\Login.exe", "new");
       }, true},
      {"name with a script character", [](SelfUpdateTest& t) {
         t.offerLauncher("Login&calc.exe", "new");
       }, true},
      {"running path with a percent sign", [](SelfUpdateTest& t) {
         t.offerLauncher("Login.exe", "new");
         // A percent sign in the running path is refused the same way as one in the offered name.
         t.running = t.temp + "100%Login.exe";
       }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SelfUpdateTest& t = *this;
    // The fixture is shared across cases, so printed is cleared before each case and running is
    // restored after it. The process recorder is never reset, so any started script would also
    // fail every later case.
    t.printed.clear();
    c.arrange(t);
    auto ctx = context();
    EXPECT_FALSE(UpdateMySelf(ctx));
    EXPECT_TRUE(processes.requests().empty());
    EXPECT_EQ(printed.front(), kTextCheckLauncher);
    EXPECT_EQ(printed.back(), kTextLauncherStepEnd);
    const bool shown = std::find(printed.begin(), printed.end(),
                                 kTextUpdateFailed + info.LoginVerFile) != printed.end();
    EXPECT_EQ(shown, c.failureShown);
    // The launcher on disk still holds its original bytes, whichever way the step ended.
    EXPECT_EQ(read(game + "Login.exe"), "old launcher");
    running = game + "Login.exe";
  }
}

// Without a launcher or configuration address, neither step prints anything or sends a request.
TEST_F(SelfUpdateTest, NoAddressNoStep) {
  auto c = context();
  EXPECT_FALSE(UpdateMySelf(c));
  EXPECT_FALSE(UpdateDatFile(c));
  EXPECT_TRUE(printed.empty());
  EXPECT_TRUE(http.requests().empty());
}

// UpdateDatFile returns true exactly when its script also restarts the launcher. It returns false
// when a launcher update will follow and restart instead.
TEST_F(SelfUpdateTest, ConfigurationRestartsTheLauncherOnlyWhenNoLauncherScriptFollows) {
  struct Case {
    const char* name;
    std::string loginUrl;
    std::string loginMd5;
    bool restart;
  };
  const Case cases[] = {
      {"no launcher address", "", "", true},
      {"launcher current", "http://127.0.0.1/L.exe", md5Of("old launcher"), true},
      {"launcher update follows", "http://127.0.0.1/L.exe", md5Of("newer"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder is reset per case, so scriptText reads this case's script at index 0.
    processes = platform::FakeProcesses();
    printed.clear();
    info.LoginVerURL = c.loginUrl;
    info.LoginVerMD5 = c.loginMd5;
    // The case name in the URL gives each case its own address.
    info.DatVerURL = std::string("http://127.0.0.1/") + c.name + "/Login.dat";
    info.DatVerFile = "Login.dat";
    info.DatVerMD5 = md5Of("new config");
    http.script(info.DatVerURL, platform::ScriptedHttpClient::ok("new config"));
    auto ctx = context();
    EXPECT_EQ(UpdateDatFile(ctx), c.restart);
    ASSERT_EQ(processes.requests().size(), 1u);
    const std::string text = scriptText();
    // The start line appears in the configuration script only when that script is the one that
    // restarts.
    EXPECT_EQ(text.find("\"" + game + "Login.exe\"\r\n") != std::string::npos, c.restart);
    EXPECT_NE(text.find("move "), std::string::npos);
    EXPECT_EQ(printed, (Lines{kTextCheckDat, kTextDownloadingDat, kTextDatReady, kTextDatStepEnd}));
  }
}

TEST_F(SelfUpdateTest, TheLauncherScriptOfAPassWithAConfigurationScriptWaitsForIt) {
  info.DatVerURL = "http://127.0.0.1/cfg/Login.dat";
  info.DatVerFile = "Login.dat";
  info.DatVerMD5 = md5Of("new config");
  http.script(info.DatVerURL, platform::ScriptedHttpClient::ok("new config"));
  offerLauncher("Login.exe", "new launcher");
  auto c = context();
  EXPECT_FALSE(UpdateDatFile(c));  // the launcher script restarts
  ASSERT_EQ(processes.requests().size(), 1u);
  const std::string datScript = processes.requests()[0].program;
  // UpdateDatFile leaves its script path in the context. The later UpdateMySelf on the same
  // context reads it to emit the wait loop.
  EXPECT_EQ(c.DatScript, datScript);
  ASSERT_TRUE(UpdateMySelf(c));
  ASSERT_EQ(processes.requests().size(), 2u);
  const std::string text = read(processes.requests()[1].program);
  const std::size_t wait = text.find("\r\nif exist \"" + datScript + "\" goto WaitDatScript\r\n");
  const std::size_t restart = text.find("\r\n\"" + game + "Login.exe\"\r\ndel %0\r\n");
  ASSERT_NE(wait, std::string::npos);
  ASSERT_NE(restart, std::string::npos);
  // The wait on the configuration script comes before the launcher restart, so the restarted
  // launcher finds the new configuration file.
  EXPECT_LT(wait, restart);
}

using testing_support::storedZip;

TEST_F(SelfUpdateTest, ZipLauncherPackageHandsOutTopLevelMembersAndRemovesItsWorkDirectory) {
  // Two top-level members and one nested member. Only the top-level ones may be handed out.
  const std::string zip =
      storedZip({{"Login.exe", "new launcher"}, {"x.dll", "lib"}, {"sub/deep.txt", "d"}});
  info.LoginVerURL = "http://127.0.0.1/Login.zip";
  info.LoginVerFile = "Login.zip";
  info.LoginVerZip = true;
  // The announced MD5 is that of the Login.exe member, not of the archive that is downloaded.
  info.LoginVerMD5 = md5Of("new launcher");
  http.script(info.LoginVerURL, platform::ScriptedHttpClient::ok(zip));
  auto c = context();
  ASSERT_TRUE(UpdateMySelf(c));
  const std::string text = scriptText();
  // The unpacked members live in a work directory under the temporary one, and the script removes
  // that directory.
  EXPECT_NE(text.find("\r\nrd/s/q \"" + temp), std::string::npos);
  EXPECT_NE(text.find("x.dll\" \"" + game + "x.dll\"\r\n"), std::string::npos);
  EXPECT_NE(text.find("Login.exe\" \"" + game + "Login.exe\"\r\n"), std::string::npos);
  EXPECT_EQ(text.find("deep.txt"), std::string::npos);
  // Only the two top-level members are moved, so there is no third move loop.
  EXPECT_EQ(text.find(":moveFile2"), std::string::npos);
}

}  // namespace
}  // namespace update
