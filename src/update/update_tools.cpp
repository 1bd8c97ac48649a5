/*
 * Downloads update items into temporary files and installs them in the game directory.
 * TUpdateManager::DownloadBy walks the server's update items, builds a tool for each enabled item
 * of the asked download type through CreateTool, and hands it the home and resource paths, events
 * and stop token before calling Download. Download checks whether the item is needed, fetches it
 * through THttpUpdateTool::DoDownload into the temporary file via ToolSink, then Setup checks it
 * and installs either the single file or every file of the unpacked archive. Every install copies
 * beside the target and renames over it. ExtractFiles unpacks and lists the top-level files
 * instead of installing them.
 */
#include "update/update_tools.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/crypto.h"
#include "core/file_md5.h"
#include "platform/services.h"
#include "update/archive_extraction.h"
#include "update/zip_reader.h"

namespace update {

namespace {

namespace fs = std::filesystem;

// Goes through char8_t so the bytes are read as UTF-8 rather than in the system's narrow code
// page.
fs::path fsPath(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8Of(const fs::path& path) {
  const auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

bool isDelimiter(char c) { return c == '\\' || c == '/'; }

// Folds only A to Z, so other bytes must match exactly; "Ab1" equals "aB1", while strings of
// different length never match.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Either delimiter becomes the platform's: the lists are written with '\' but the native build
// runs on a system whose delimiter is '/'.
std::string platformDelimiters(std::string path) {
  const char delimiter = platform::pathDelimiter();
  for (char& c : path) {
    if (isDelimiter(c)) c = delimiter;
  }
  return path;
}

// The error_code overload reports a missing or unreadable path as false instead of throwing; a
// directory also gives false.
bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fsPath(path), ec);
}

// Copies source beside target under a fresh name and renames it over target, so target is
// either the old file or the whole new one.
bool installFile(const std::string& source, const std::string& target, std::string& error) {
  std::error_code ec;
  // For target "a.dll" this gives "a.dll." plus the first 8 hex characters of a random GUID text
  // plus ".new", in the target's own folder, so the rename stays on one volume.
  const std::string beside = target + "." + newGuidText().substr(0, 8) + ".new";
  fs::copy_file(fsPath(source), fsPath(beside), fs::copy_options::none, ec);
  if (ec) {
    error = "could not copy to " + target + ": " + ec.message();
    // Removes any partial copy so failed installs leave no ".new" files behind.
    fs::remove(fsPath(beside), ec);
    return false;
  }
  if (!platform::replaceFile(beside, target)) {
    fs::remove(fsPath(beside), ec);
    error = "could not replace " + target;
    return false;
  }
  return true;
}

// Receives the answer into the temporary file; only a 200 answer is written at all.
class ToolSink final : public platform::HttpSink {
 public:
  ToolSink(const std::string& path, std::function<void(std::int64_t)> onTotal,
           std::function<void(std::int64_t)> onData)
      : m_path(path), m_onTotal(std::move(onTotal)), m_onData(std::move(onData)) {}

  // The status is kept even when it is not 200, so finish rejects the answer although no file was
  // opened.
  bool onHead(const platform::HttpResponseHead& head) override {
    m_status = head.status;
    if (head.status != 200) return false;
    m_announced = head.contentLength;
    // An answer without a length is reported as total 0.
    m_onTotal(head.contentLength ? std::int64_t(*head.contentLength) : 0);
    // Truncates so the empty file made by makeTempFile, or any earlier content, is overwritten.
    m_out.open(fsPath(m_path), std::ios::binary | std::ios::out | std::ios::trunc);
    return bool(m_out);
  }
  bool onBody(std::string_view chunk) override {
    m_out.write(chunk.data(), std::streamsize(chunk.size()));
    if (!m_out) return false;
    m_received += chunk.size();
    m_onData(std::int64_t(chunk.size()));
    return true;
  }
  // A whole, non-empty 200 answer written without error.
  bool finish(const platform::HttpResult& result) {
    if (m_out.is_open()) m_out.close();
    if (result.failed() || m_status != 200 || m_out.fail()) return false;
    // A length that was announced must match exactly: 1000 announced and 800 received fails.
    if (m_announced && *m_announced != m_received) return false;
    // An empty body counts as a failure, even when the announced length was 0.
    return m_received > 0;
  }

 private:
  std::string m_path;
  std::function<void(std::int64_t)> m_onTotal;
  std::function<void(std::int64_t)> m_onData;
  std::ofstream m_out;
  int m_status = 0;
  std::optional<std::uint64_t> m_announced;
  std::uint64_t m_received = 0;
};

}  // namespace

// An empty path becomes just the platform delimiter; "a/" stays as it is, because either delimiter
// counts.
std::string withTrailingDelimiter(std::string path) {
  if (path.empty() || !isDelimiter(path.back())) path += platform::pathDelimiter();
  return path;
}

// 16 random bytes give 32 upper-case hex characters; callers here use the first 8 or 12, or all of
// them.
std::string newGuidText() {
  std::array<std::uint8_t, 16> bytes{};
  base::randomNonce(bytes);
  return base::hexUpper(base::ByteView(bytes.data(), bytes.size()));
}

// An empty name passes, because it stands for the item's own folder. Rooted names, drive prefixes,
// control and reserved characters, and any ".." segment are refused.
bool isSafeRelativeName(std::string_view name) {
  if (name.empty()) return true;
  if (isDelimiter(name[0])) return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' ||
        c == '?' || c == '*') {
      return false;
    }
  }
  std::size_t start = 0;
  // Runs while start <= size so a trailing segment is checked too: "a\..\b" splits into "a", "..",
  // "b" and fails, while "a..b" passes.
  while (start <= name.size()) {
    std::size_t stop = start;
    while (stop < name.size() && !isDelimiter(name[stop])) ++stop;
    if (name.substr(start, stop - start) == "..") return false;
    start = stop + 1;
  }
  return true;
}

// --- TUpdateTool -------------------------------------------------------------------------------

TUpdateTool::TUpdateTool(const servers::TUpdateItem& AUpdateItem, std::string tempDir)
    : m_tempDir(withTrailingDelimiter(std::move(tempDir))) {
  AUpdateItem.AssignTo(m_item);
}

TUpdateTool::~TUpdateTool() {
  // DeleteTempFile decides whether destruction removes the downloaded temporary file.
  if (DeleteTempFile) DeleteFile();
}

// Creates the file empty so that DoDownload and DeleteFile have a claimed name to work on.
bool TUpdateTool::makeTempFile(std::string& error) {
  // A 128-bit random name cannot meet another file; the check only guards the impossible.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::string name = m_tempDir + "tmp" + newGuidText().substr(0, 12) + ".tmp";
    if (fileExists(name)) continue;
    std::ofstream out(fsPath(name), std::ios::binary | std::ios::out);
    if (!out) {
      error = "could not create a temporary file in " + m_tempDir;
      return false;
    }
    FTempFileName = name;
    return true;
  }
  error = "could not create a temporary file in " + m_tempDir;
  return false;
}

// Only the HTTP download kind has a tool. If its temporary file cannot be made, the result is null
// and the reason goes to error when a pointer is given.
std::unique_ptr<TUpdateTool> TUpdateTool::CreateTool(const servers::TUpdateItem& AUpdateItem,
                                                     platform::HttpClient& http,
                                                     const std::string& tempDir,
                                                     std::string* error) {
  std::string why;
  std::unique_ptr<TUpdateTool> tool;
  if (AUpdateItem.DownKind == servers::TupDownKind::dkHttp) {
    tool = std::make_unique<THttpUpdateTool>(AUpdateItem, http, tempDir);
    if (!tool->makeTempFile(why)) tool.reset();
  } else {
    why = "no tool for this download kind";
  }
  if (!tool && error) *error = why;
  return tool;
}

void TUpdateTool::print(const std::string& text) {
  if (Events) Events->OnPrint(m_item, text);
}

// Example on Windows: HomePath "C:\g", Path ".\data" gives ".\data\", then "data\", then
// "C:\g\data\". A Path "$sub" is placed under ResourcePath instead.
std::string TUpdateTool::FullPath() const {
  const char delimiter = platform::pathDelimiter();
  std::string p = withTrailingDelimiter(platformDelimiters(m_item.Path));
  if (!p.empty() && p[0] == '$') {
    p = withTrailingDelimiter(platformDelimiters(ResourcePath)) + p.substr(1);
  } else if (p.size() >= 2 && p[0] == '.' && p[1] == delimiter) {
    p = p.substr(2);
  }
  const std::string joined = withTrailingDelimiter(platformDelimiters(HomePath)) + p;
  // Doubled delimiters collapse, except the pair that opens a network path: dropping one of
  // those would turn \\server\share into a folder on the current drive.
  std::string result;
  for (std::size_t i = 0; i < joined.size(); ++i) {
    // True only at positions 0 and 1, and only when the joined path starts with two delimiters.
    const bool lead = i < 2 && joined.size() >= 2 && joined[0] == delimiter && joined[1] == delimiter;
    if (!lead && joined[i] == delimiter && !result.empty() && result.back() == delimiter) continue;
    result += joined[i];
  }
  return result;
}

std::string TUpdateTool::FullName() const { return FullPath() + m_item.FileName; }

// A set hook decides alone. Otherwise a missing file is needed, an existing file with an empty
// Code is kept, and an unreadable file or an MD5 mismatch is needed.
bool TUpdateTool::CheckNeedUpdate() {
  if (OnCheckNeedUpdateEvent) return OnCheckNeedUpdateEvent(m_item);
  print(kTextChecking + m_item.FileName);
  const std::string name = FullName();
  if (!fileExists(name)) return true;
  if (m_item.Code.empty()) return false;
  const auto md5 = core::FileMd5(name);
  return !md5 || !equalsNoCase(*md5, m_item.Code);
}

void TUpdateTool::DeleteFile() {
  if (FTempFileName.empty()) return;
  std::error_code ec;
  fs::remove(fsPath(FTempFileName), ec);
}

bool TUpdateTool::Setup(std::string& error) {
  // A failed download or a vanished temporary file installs nothing, but still reports success.
  if (!FFileISOk || !fileExists(FTempFileName)) return true;
  // A leading '$' is stripped first, so the rest of a resource-relative path is checked like any
  // other.
  if (!isSafeRelativeName(m_item.Path.empty() || m_item.Path[0] != '$' ? m_item.Path
                                                                       : m_item.Path.substr(1)) ||
      !isSafeRelativeName(m_item.FileName)) {
    error = "the item's place would leave the game directory";
    return false;
  }
  const std::string target = FullPath();
  std::error_code ec;
  // The error is ignored here; a folder that is still missing makes the install below fail.
  fs::create_directories(fsPath(target), ec);
  if (!m_item.Zip) {
    if (!m_item.Code.empty()) {
      const auto md5 = core::FileMd5(FTempFileName);
      if (!md5 || !equalsNoCase(*md5, m_item.Code)) {
        error = "the download's MD5 does not match the item's";
        return false;
      }
    }
    return installFile(FTempFileName, FullName(), error);
  }
  // A fresh GUID-named folder per extraction keeps two items' archives apart.
  FExtractPath = m_tempDir + newGuidText() + platform::pathDelimiter();
  const ExtractionResult unpacked = extractArchive(FTempFileName, FExtractPath);
  bool ok = unpacked.ok;
  if (!ok) error = unpacked.error;
  if (ok) {
    const fs::path root = fsPath(FExtractPath);
    for (auto it = fs::recursive_directory_iterator(root, ec); ok && !ec && it != fs::end(it);
         it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      const std::string relative = utf8Of(it->path().lexically_relative(root));
      const std::string destination = target + platformDelimiters(relative);
      fs::create_directories(fsPath(destination).parent_path(), ec);
      ok = installFile(utf8Of(it->path()), destination, error);
    }
  }
  // The unpacked folder goes away whether or not the install succeeded.
  fs::remove_all(fsPath(FExtractPath), ec);
  return ok;
}

bool TUpdateTool::ExtractFiles(std::vector<std::string>& List, std::string& error) {
  // A plain file is its own single entry, and FExtractPath becomes the folder of the temporary
  // file.
  if (!m_item.Zip) {
    FExtractPath = utf8Of(fsPath(FTempFileName).parent_path());
    FExtractPath = withTrailingDelimiter(FExtractPath);
    List.push_back(FTempFileName);
    return true;
  }
  FExtractPath = m_tempDir + newGuidText() + platform::pathDelimiter();
  ZipReader reader;
  if (!reader.openFile(FTempFileName)) {
    error = reader.error();
    return false;
  }
  const ExtractionResult unpacked = extractAll(reader, FExtractPath);
  if (!unpacked.ok) {
    error = unpacked.error;
    return false;
  }
  for (const ZipEntry& entry : reader.entries()) {
    if (entry.isDirectory()) continue;
    const MemberPath member = checkMemberName(entry.name);
    // Only members at the top of the archive go into the game directory; the script has no
    // folders to put the others in.
    if (!member.ok || member.relative.find('/') != std::string::npos) continue;
    // Members whose names fail checkMemberName are skipped, not reported.
    List.push_back(FExtractPath + member.relative);
  }
  return true;
}

// The order matters: Setup relies on FFileISOk and the temporary file that DoDownload leaves.
// Setup's error text is dropped; only the failure line is printed.
void TUpdateTool::Download() {
  if (!CheckNeedUpdate()) return;
  print(kTextUpdating + m_item.FileName);
  Prepare();
  if (!DoDownload()) {
    print(kTextUpdateFailed + m_item.FileName);
    return;
  }
  print(kTextUpdated + m_item.FileName);
  std::string error;
  if (!Setup(error)) print(kTextUpdateFailed + m_item.FileName);
}

// --- THttpUpdateTool ---------------------------------------------------------------------------

THttpUpdateTool::THttpUpdateTool(const servers::TUpdateItem& AUpdateItem,
                                 platform::HttpClient& http, std::string tempDir)
    : TUpdateTool(AUpdateItem, std::move(tempDir)), m_http(http) {}

bool THttpUpdateTool::DoDownload() {
  // Starts from zero for each download; FAllSize is set by onTotal before the first chunk is
  // counted.
  FPosition = 0;
  ToolSink sink(
      FTempFileName, [this](std::int64_t total) { FAllSize = total; },
      [this](std::int64_t bytes) {
        FPosition += bytes;
        if (Events) Events->OnProgress(m_item, FAllSize, FPosition);
      });
  platform::HttpRequest request = platform::HttpRequest::download(m_item.Url);
  request.userAgent = kToolUserAgent;
  request.maxRedirects = 5;
  // The request gets the tool's own copy of the stop token, so a stop can also reach a download
  // that is running.
  request.cancel = Cancel;
  const platform::HttpResult result = m_http.perform(request, sink);
  // Setup reads this flag, so a rejected answer is never installed.
  FFileISOk = sink.finish(result);
  return FFileISOk;
}

// --- TUpdateManager ----------------------------------------------------------------------------

TUpdateManager::TUpdateManager(servers::TServerInfo& AServerInfo, platform::HttpClient& http,
                               std::string tempDir)
    : m_info(AServerInfo), m_http(http), m_tempDir(std::move(tempDir)) {}

void TUpdateManager::DownloadBy(servers::TutDownType ADownType) {
  servers::TUpdateItems& items = m_info.UpdateItems();
  // Stop is checked only between items.
  for (std::size_t i = 0; i < items.Count() && !Cancel.stop_requested(); ++i) {
    const servers::TUpdateItem* item = items.GetItem(i);
    if (!item || !item->Enable || item->DownType != ADownType) continue;
    if (Events) Events->OnFileBegin();
    std::unique_ptr<TUpdateTool> tool = TUpdateTool::CreateTool(*item, m_http, m_tempDir);
    if (tool) {
      // Each tool gets paths ending in a delimiter, which FullPath needs to join them.
      tool->HomePath = withTrailingDelimiter(HomePath);
      tool->ResourcePath = withTrailingDelimiter(m_info.ResFolder());
      tool->RARDLLFile = RARDLLFile;
      tool->Events = Events;
      tool->Cancel = Cancel;
      // Points at the running tool only while Download runs; it is null between items.
      FActiveItem = tool.get();
      tool->Download();
      FActiveItem = nullptr;
    }
    if (Events) Events->OnFileEnd();
  }
}

}  // namespace update
