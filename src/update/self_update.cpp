#include "update/self_update.h"

#include <functional>
#include <memory>

#include "core/companion_file.h"
#include "core/file_md5.h"
#include "platform/code_page.h"
#include "platform/services.h"

namespace update {

namespace {

constexpr char Q = '"';

bool isDelimiter(char c) { return c == '\\' || c == '/'; }

std::string inQuotes(const std::string& path) { return Q + path + Q; }

std::string directoryOf(const std::string& path) {
  std::size_t at = path.size();
  while (at > 0 && !isDelimiter(path[at - 1])) --at;
  return path.substr(0, at);
}

std::string fileNameOf(const std::string& path) { return path.substr(directoryOf(path).size()); }

std::string extensionOf(const std::string& path) {
  const std::string name = fileNameOf(path);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// One retry loop: the label, the command (none: the loop only waits), the test that jumps
// back. Each try after the first waits about a second (ping, because "timeout" needs a console
// and Wine has none), and the loop gives up after kScriptRetries tries by jumping to giveUp.
void retryLoop(std::vector<std::string>& lines, const std::string& label,
               const std::string& command, const std::string& stillThere,
               const std::string& giveUp = "GiveUp") {
  lines.push_back("set /a tries=0");
  lines.push_back(":" + label);
  lines.push_back("if %tries% GEQ " + std::to_string(kScriptRetries) + " goto " + giveUp);
  lines.push_back("if %tries% GTR 0 ping -n 2 127.0.0.1 >nul");
  lines.push_back("set /a tries+=1");
  if (!command.empty()) lines.push_back(command);
  lines.push_back("if exist " + inQuotes(stillThere) + " goto " + label);
}

struct Variant {
  bool dat = false;
  bool restart = true;
};

std::vector<std::string> scriptLines(const Variant& variant, const std::string& Running,
                                     const std::string& Home, const std::vector<std::string>& Dest,
                                     const std::vector<std::string>& Src, const std::string& Work,
                                     const std::string& TempDir, const std::string& DatScript) {
  auto named = [&](const std::string& path) {
    return variant.dat ? core::CompanionFilePath(path) : path;
  };
  std::vector<std::string> lines;
  if (!Running.empty()) {
    const std::string p = named(Running);
    retryLoop(lines, "DelMySelf", "del " + inQuotes(p), p);
  }
  if (!Home.empty()) {
    const std::string p = named(Home);
    retryLoop(lines, "DelMyOldExe", "del " + inQuotes(p), p);
  }
  const std::string programExtension = variant.dat ? ".dat" : ".exe";
  for (std::size_t i = 0; i < Dest.size(); ++i) {
    std::string target = Dest[i];
    if (i < Src.size() && extensionOf(Src[i]) == programExtension) {
      target = directoryOf(Dest[i]) + fileNameOf(Home);
    }
    target = named(target);
    const std::string label = "DeleteDest" + std::to_string(i);
    retryLoop(lines, label, "del " + inQuotes(target), target);
  }
  for (std::size_t i = 0; i < Src.size(); ++i) {
    const std::string dest = i < Dest.size() ? Dest[i] : std::string();
    retryLoop(lines, "moveFile" + std::to_string(i),
              "move " + inQuotes(Src[i]) + " " + inQuotes(dest), Src[i]);
  }
  if (!Work.empty() && withTrailingDelimiter(Work) != withTrailingDelimiter(TempDir)) {
    lines.push_back("rd/s/q " + inQuotes(Work));
  }
  // A configuration script of the same pass runs beside this one and may not have put the new
  // companion file in place yet, however long a fixed pause would be; the launcher restarted
  // before it has done so finds none (and ends at once) or the old one. It deletes itself as
  // its last line, so this script waits until its file is gone. A configuration script that
  // never ends holds the restart up for the usual ten minutes at most.
  const bool waitsForDatScript = !variant.dat && variant.restart && !DatScript.empty();
  if (waitsForDatScript) {
    retryLoop(lines, "WaitDatScript", std::string(), DatScript, "DatScriptGone");
    lines.push_back(":DatScriptGone");
  }
  // A restarted launcher without its companion file beside it ends at once. From outside the
  // game directory this script put one half of the pair there and deleted the running
  // launcher's half of that kind, so the other half is copied from beside the running launcher
  // when the game directory lacks it. A launcher script without a configuration script to wait
  // for still gives the companion file a moment to appear.
  if (variant.restart && !Running.empty() && !Home.empty() && Running != Home) {
    const std::string homeOther = variant.dat ? Home : core::CompanionFilePath(Home);
    const std::string runningOther = variant.dat ? Running : core::CompanionFilePath(Running);
    if (!variant.dat && !waitsForDatScript)
      lines.push_back("if not exist " + inQuotes(homeOther) + " ping -n 4 127.0.0.1 >nul");
    lines.push_back("if not exist " + inQuotes(homeOther) + " if exist " + inQuotes(runningOther) +
                    " copy /y " + inQuotes(runningOther) + " " + inQuotes(homeOther) + " >nul");
  }
  // A loop that gave up lands here and starts whichever launcher is still in place.
  lines.push_back(":GiveUp");
  if (variant.restart) {
    if (!Running.empty() && Running != Home) {
      lines.push_back("if not exist " + inQuotes(Home) + " if exist " + inQuotes(Running) + " " +
                      inQuotes(Running));
    }
    lines.push_back(inQuotes(Home));
  }
  lines.push_back("del %0");
  return lines;
}

// Where each handed-out file goes: below the game directory at its place in the working
// directory (archives), or the package's own name (a plain file).
std::vector<std::string> destinationsFor(const std::vector<std::string>& Src,
                                         const std::string& Work, const std::string& gameDir,
                                         const servers::TUpdateItem& item) {
  std::vector<std::string> Dest;
  if (!item.Zip) {
    Dest.push_back(gameDir + item.FileName);
    return Dest;
  }
  for (const std::string& src : Src) {
    std::string rest = src;
    const std::size_t at = rest.find(Work);
    if (at != std::string::npos) rest.erase(at, Work.size());
    Dest.push_back(gameDir + rest);
  }
  return Dest;
}

// The new file must be what the list announced: the plain download itself, or one of the
// files an archive brought.
bool carriesExpectedFile(const std::vector<std::string>& Src, const std::string& code) {
  if (code.empty()) return true;
  for (const std::string& src : Src) {
    const auto md5 = core::FileMd5(src);
    if (md5 && equalsNoCase(*md5, code)) return true;
  }
  return false;
}

struct StepTexts {
  const char* check;
  const char* downloading;
  const char* ready;
  const char* end;
};

// The steps both replacements share, up to the script's inputs. False when nothing is to be
// replaced or anything failed (already reported).
struct Prepared {
  std::vector<std::string> Src;
  std::vector<std::string> Dest;
  std::string Work;
};

bool downloadReplacement(SelfUpdateContext& c, const servers::TUpdateItem& item,
                         std::function<bool(const servers::TUpdateItem&)> needUpdate,
                         const StepTexts& texts, Prepared& out) {
  std::string error;
  std::unique_ptr<TUpdateTool> tool = TUpdateTool::CreateTool(item, c.http, c.TempDirectory, &error);
  if (!tool) {
    c.host.Trace(error);
    return false;
  }
  tool->HomePath = c.GameDirectory;
  tool->RARDLLFile = c.RARDLLFile;
  tool->Events = &c.host;
  tool->OnCheckNeedUpdateEvent = std::move(needUpdate);
  tool->Cancel = c.Cancel;
  tool->DeleteTempFile = false;
  if (!tool->CheckNeedUpdate()) {
    tool->DeleteTempFile = true;
    return false;
  }
  auto refuse = [&](const std::string& why) {
    c.host.Print(kTextUpdateFailed + item.FileName);
    c.host.Trace(why);
    tool->DeleteTempFile = true;
    return false;
  };
  if (!isSafeRelativeName(item.FileName)) return refuse("the package's name leaves the game directory");
  c.host.Print(texts.downloading);
  tool->Prepare();
  if (!tool->DoDownload()) return false;
  // A launcher being closed starts no script that would open it again.
  if (c.Cancel.stop_requested()) {
    tool->DeleteTempFile = true;
    return false;
  }
  if (!tool->ExtractFiles(out.Src, error)) return refuse("the package could not be unpacked: " + error);
  out.Work = tool->ExtractPath();
  out.Dest = destinationsFor(out.Src, out.Work, c.GameDirectory, item);
  if (out.Src.empty()) return refuse("the package holds no file to install");
  if (!carriesExpectedFile(out.Src, item.Code)) return refuse("the package's MD5 does not match");
  return true;
}

std::string homeOf(const SelfUpdateContext& c) { return c.GameDirectory + fileNameOf(c.Running); }

}  // namespace

bool isScriptSafePath(std::string_view pathUtf8) {
  for (const char ch : pathUtf8) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F) return false;
    switch (ch) {
      case '%': case '"': case '&': case '|': case '^': case '<': case '>': case '!':
        return false;
      default:
        break;
    }
  }
  return platform::ansiToUtf8(platform::utf8ToAnsi(pathUtf8)) == pathUtf8;
}

std::vector<std::string> LauncherReplaceScriptLines(const std::string& Running,
                                                    const std::string& Home,
                                                    const std::vector<std::string>& Dest,
                                                    const std::vector<std::string>& Src,
                                                    const std::string& Work,
                                                    const std::string& TempDir,
                                                    const std::string& DatScript) {
  return scriptLines(Variant{false, true}, Running, Home, Dest, Src, Work, TempDir, DatScript);
}

std::vector<std::string> DatReplaceScriptLines(const std::string& Running,
                                               const std::string& Home, const std::string& Work,
                                               const std::vector<std::string>& Src,
                                               const std::vector<std::string>& Dest, bool Restart,
                                               const std::string& TempDir) {
  return scriptLines(Variant{true, Restart}, Running, Home, Dest, Src, Work, TempDir, {});
}

bool RunReplaceScript(const std::vector<std::string>& lines, const std::string& TempDir,
                      platform::Processes& processes, std::string& error,
                      std::string* scriptPath) {
  std::string text;
  for (const std::string& line : lines) {
    // Our own lines hold % (the retry counter, %0); a path never reaches here with one, because
    // callers check every path with isScriptSafePath. Line breaks would start a new command.
    if (line.find_first_of("\r\n") != std::string::npos) {
      error = "a script line holds a line break";
      return false;
    }
    text += line;
    text += "\r\n";
  }
  const std::string path = withTrailingDelimiter(TempDir) + newGuidText() + ".bat";
  const std::string ansi = platform::utf8ToAnsi(text);
  if (!platform::writeFileAtomically(
          path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(ansi.data()),
                                              ansi.size()))) {
    error = "the script could not be written";
    return false;
  }
  platform::ProcessRequest request;
  request.program = path;
  request.hidden = true;
  request.idlePriority = true;
  const platform::ProcessStart started = processes.start(request);
  if (!started) {
    error = "the script could not be started (system error " +
            std::to_string(started.systemError) + ")";
    return false;
  }
  if (scriptPath) *scriptPath = path;
  return true;
}

namespace {

bool allSafe(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    if (!isScriptSafePath(p)) return false;
  }
  return true;
}

// Every path the script will hold, before any script is written.
bool scriptInputsSafe(SelfUpdateContext& c, const Prepared& p, const servers::TUpdateItem& item) {
  if (allSafe({c.Running, homeOf(c), p.Work, c.TempDirectory, c.DatScript}) && allSafe(p.Src) &&
      allSafe(p.Dest)) {
    return true;
  }
  c.host.Print(kTextUpdateFailed + item.FileName);
  c.host.Trace("a path of the replacement holds a character the script cannot carry");
  return false;
}

}  // namespace

bool UpdateDatFile(SelfUpdateContext& c) {
  const servers::TServerInfo& info = c.info;
  if (info.DatVerURL.empty()) return false;
  c.host.Print(kTextCheckDat);
  servers::TUpdateItem item;
  item.Url = info.DatVerURL;
  item.Zip = info.DatVerZip;
  item.DownKind = info.DatVerKind;
  item.Path = "\\";
  item.FileName = info.DatVerFile;
  item.Code = info.DatVerMD5;

  bool Restart = true;
  if (!info.LoginVerURL.empty()) {
    const auto md5 = core::FileMd5(c.Running);
    Restart = md5 && *md5 == info.LoginVerMD5;
  }
  const std::string companion = core::CompanionFilePath(c.Running);
  auto needUpdate = [companion](const servers::TUpdateItem& it) {
    const auto md5 = core::FileMd5(companion);
    return !md5 || it.Code != *md5;
  };
  bool result = false;
  Prepared p;
  if (downloadReplacement(c, item, needUpdate,
                          {kTextCheckDat, kTextDownloadingDat, kTextDatReady, kTextDatStepEnd}, p) &&
      scriptInputsSafe(c, p, item)) {
    c.host.Print(kTextDatReady);
    std::string error;
    if (RunReplaceScript(DatReplaceScriptLines(c.Running, homeOf(c), p.Work, p.Src, p.Dest,
                                               Restart, c.TempDirectory),
                         c.TempDirectory, c.processes, error, &c.DatScript)) {
      result = Restart;
    } else {
      c.host.Trace(error);
    }
  }
  c.host.Print(kTextDatStepEnd);
  return result;
}

bool UpdateMySelf(SelfUpdateContext& c) {
  const servers::TServerInfo& info = c.info;
  if (info.LoginVerURL.empty()) return false;
  c.host.Print(kTextCheckLauncher);
  servers::TUpdateItem item;
  item.Url = info.LoginVerURL;
  item.Zip = info.LoginVerZip;
  item.DownKind = info.LoginVerKind;
  item.Path = "\\";
  item.FileName = info.LoginVerFile;
  item.Code = info.LoginVerMD5;

  const std::string running = c.Running;
  auto needUpdate = [running](const servers::TUpdateItem& it) {
    const auto md5 = core::FileMd5(running);
    return !md5 || it.Code != *md5;
  };
  bool result = false;
  Prepared p;
  if (downloadReplacement(c, item, needUpdate,
                          {kTextCheckLauncher, kTextDownloadingLauncher, kTextLauncherReady,
                           kTextLauncherStepEnd},
                          p) &&
      scriptInputsSafe(c, p, item)) {
    c.host.Print(kTextLauncherReady);
    std::string error;
    if (RunReplaceScript(
            LauncherReplaceScriptLines(c.Running, homeOf(c), p.Dest, p.Src, p.Work, c.TempDirectory,
                                       c.DatScript),
            c.TempDirectory, c.processes, error)) {
      result = true;
    } else {
      c.host.Trace(error);
    }
  }
  c.host.Print(kTextLauncherStepEnd);
  return result;
}

}  // namespace update
