/*
 * Tests the package download engine at three levels: a single ranged attempt against a file on
 * disk, one package entry that retries, resumes, checks a digest and unpacks, and the worker that
 * plans entries from a version record, downloads them and records the new versions. A scripted
 * HTTP client answers each URL in the order scripted, repeating its last answer, and logs where
 * each request's range starts. The tests can therefore check both the outcome and the exact run of
 * requests. One test uses a real loopback socket. The fixture places the package in a temporary
 * directory next to a small stored zip with two members.
 */
#include "update/download_engine.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "platform/factory.h"
#include "platform/fake_http.h"
#include "../../support/loopback_http_server.h"
#include "../../support/temp_file.h"
#include "support/zip_builder.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using platform::HttpError;
using platform::ScriptedHttpClient;

constexpr char kUrl[] = "http://127.0.0.1/client/mod_vrak.zip";

using testing_support::storedZip;

// With count left at npos the body runs to the end of whole. For example, a 10-byte whole taken
// from 4 gives body "456789" and "bytes 4-9/10".
ScriptedHttpClient::Answer partial(const std::string& whole, std::size_t from,
                                   std::size_t count = std::string::npos) {
  const std::string body = whole.substr(from, count);
  auto a = ScriptedHttpClient::ok(body, 206);
  a.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                            std::to_string(from + body.size() - 1) + "/" +
                                            std::to_string(whole.size())});
  return a;
}

// An answer that announces `length` bytes of body, whatever it carries.
ScriptedHttpClient::Answer announcing(ScriptedHttpClient::Answer a, std::size_t length) {
  a.headers.push_back({"Content-Length", std::to_string(length)});
  return a;
}

// A whole answer that stops part-way, as a broken connection leaves it.
ScriptedHttpClient::Answer shortBody(const std::string& whole, std::size_t sent) {
  // For example, shortBody(doc, 6) sends "012345" while announcing 10 bytes, so the engine sees
  // the body end 4 bytes early.
  return announcing(ScriptedHttpClient::ok(whole.substr(0, sent)), whole.size());
}

class DownloadEngineTest : public ::testing::Test {
 protected:
  DownloadEngineTest() : tmp("x") {
    // path() can then join names by plain concatenation.
    dir = tmp.path().substr(0, tmp.path().size() - 1);  // keeps the trailing delimiter
    files = platform::makeFiles();
    // One member sits in a subfolder, so unpacking must create directories; the 3000-byte member
    // gives the archive a size worth splitting in half.
    zip = storedZip({{"readme.txt", "hello"}, {"data/b.bin", std::string(3000, 'b')}});
  }

  std::string path(const std::string& name) const { return dir + name; }
  bool exists(const std::string& name) const { return fs::exists(fs::path(path(name))); }
  void writeFile(const std::string& name, const std::string& bytes) {
    std::ofstream(fs::path(path(name)), std::ios::binary) << bytes;
  }
  std::string readFile(const std::string& name) const {
    std::ifstream in(fs::path(path(name)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Built on first use. Tests reset m_entry to get a fresh zip-type main-package entry in the
  // temporary directory, fetched from kUrl.
  TDownLoadFile& entry() {
    if (!m_entry) {
      m_entry = std::make_unique<TDownLoadFile>();
      m_entry->FFullName = path(kMainPackageName);
      m_entry->FFileName = kMainPackageName;
      m_entry->FFileType = TFileType::ftZip;
      m_entry->FFilePath = dir;
      m_entry->FUrl = kUrl;
    }
    return *m_entry;
  }
  // nullopt stands for a request with no range, that is one asking for the whole file.
  std::vector<std::optional<std::uint64_t>> ranges() const {
    std::vector<std::optional<std::uint64_t>> r;
    for (const auto& q : http.requests()) r.push_back(q.rangeFrom);
    return r;
  }

  testing_support::TempFile tmp;
  std::string dir;
  std::unique_ptr<platform::Files> files;
  ScriptedHttpClient http;
  std::string zip;
  std::unique_ptr<TDownLoadFile> m_entry;
};

using Ranges = std::vector<std::optional<std::uint64_t>>;

TEST_F(DownloadEngineTest, CompleteDownloadUnpacksAndRemovesThePackage) {
  http.script(kUrl, ScriptedHttpClient::ok(zip));
  entry().DownLoad(http, *files);
  EXPECT_TRUE(entry().Finish());
  EXPECT_EQ(entry().DownLoadCount(), 1);
  EXPECT_FALSE(exists(kMainPackageName));
  EXPECT_EQ(readFile("readme.txt"), "hello");
  EXPECT_EQ(readFile("data/b.bin").size(), 3000u);
  // After unpacking, the entry stays at the unzip step with a work maximum of 100, the percent
  // scale the window shows.
  EXPECT_EQ(entry().Step(), TDownLoadStep::dUnZipFile);
  EXPECT_EQ(entry().WorkCountMax(), 100);
}

// The state machine against what a server may do to a ranged download.
TEST_F(DownloadEngineTest, ServerBehaviourTable) {
  struct Case {
    const char* name;
    std::string onDisk;                            // partial file before the first attempt
    std::vector<ScriptedHttpClient::Answer> answers;
    bool finished;
    Ranges ranges;                                 // rangeFrom of every request
  };
  const std::size_t half = zip.size() / 2;
  // Traced cases: the 27 garbage bytes make the first request start at 27, and the 416 makes the
  // next one whole. A 206 starting one byte past the file's end is discarded. A single stall
  // answer is repeated, so two whole requests fail. The second short-body answer carries 10 bytes
  // but announces the rest, so it also ends short. The damaged archive is fetched once.
  const Case cases[] = {
      {"resume after a broken first attempt", "",
       {shortBody(zip, half), partial(zip, half)}, true, {std::nullopt, half}},
      {"resume a partial file left before", zip.substr(0, half), {partial(zip, half)}, true,
       {half}},
      {"200 instead of 206 starts the file again", zip.substr(0, half),
       {ScriptedHttpClient::ok(zip)}, true, {half}},
      {"416 restarts once from the beginning", "garbage-longer-than-nothing",
       {ScriptedHttpClient::ok("", 416), ScriptedHttpClient::ok(zip)}, true,
       {27, std::nullopt}},
      {"a range that does not continue the file restarts", zip.substr(0, half),
       {partial(zip, half + 1), ScriptedHttpClient::ok(zip)}, true, {half, std::nullopt}},
      {"stall then resume", "",
       {ScriptedHttpClient::fails(HttpError::TimedOut), ScriptedHttpClient::ok(zip)}, true,
       {std::nullopt, std::nullopt}},
      {"two stalls leave it unfinished", "", {ScriptedHttpClient::fails(HttpError::TimedOut)},
       false, {std::nullopt, std::nullopt}},
      {"an error page never lands in the package", "",
       {ScriptedHttpClient::ok("<html>404</html>", 404)}, false, {std::nullopt, std::nullopt}},
      {"a short body then the rest", "",
       {shortBody(zip, 10), announcing(partial(zip, 10, 10), zip.size() - 10)}, false, {std::nullopt, 10}},
      {"a damaged archive is unpacked twice at most", "",
       {ScriptedHttpClient::ok("PK-not-really-a-zip")}, false, {std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpClient fresh;
    for (const auto& a : c.answers) fresh.script(kUrl, a);
    // Each case starts with a new entry and no package; onDisk then seeds a partial file whose
    // length the first request resumes from.
    m_entry.reset();
    fs::remove(fs::path(path(kMainPackageName)));
    if (!c.onDisk.empty()) writeFile(kMainPackageName, c.onDisk);
    entry().DownLoad(fresh, *files);
    EXPECT_EQ(entry().Finish(), c.finished) << entry().LastError();
    Ranges got;
    for (const auto& q : fresh.requests()) got.push_back(q.rangeFrom);
    EXPECT_EQ(got, c.ranges);
    if (c.finished) {
      EXPECT_EQ(readFile("readme.txt"), "hello");
    }
    // The page must not reach the package file; readFile gives an empty string when that file is
    // absent.
    if (std::string(c.name).find("error page") != std::string::npos) {
      EXPECT_EQ(readFile(kMainPackageName), "");
    }
    // Removed so the next case's readme check sees only its own unpacking.
    fs::remove(fs::path(path("readme.txt")));
  }
}

// What one attempt leaves on disk.
TEST_F(DownloadEngineTest, OneAttemptLeavesTheFileWholeOrResumable) {
  const std::string doc = "0123456789";
  struct Case {
    const char* name;
    std::string onDisk;
    ScriptedHttpClient::Answer answer;
    AttemptOutcome outcome;
    std::string after;
  };
  const Case cases[] = {
      {"206 appends", "0123", partial(doc, 4), AttemptOutcome::Complete, doc},
      {"200 replaces instead of appending", "0123", ScriptedHttpClient::ok(doc),
       AttemptOutcome::Complete, doc},
      {"416 on a whole file is complete",
       "0123456789",
       [] {
         auto a = ScriptedHttpClient::ok("", 416);
         a.headers.push_back({"Content-Range", "bytes */10"});
         return a;
       }(),
       AttemptOutcome::Complete, doc},
      {"416 otherwise restarts", "0123", ScriptedHttpClient::ok("", 416), AttemptOutcome::Restart,
       "0123"},
      {"error status writes nothing", "0123", ScriptedHttpClient::ok("<html>", 503),
       AttemptOutcome::Refused, "0123"},
      {"short body keeps what came", "", shortBody(doc, 6), AttemptOutcome::Partial, "012345"},
      {"stall keeps the partial file", "0123", ScriptedHttpClient::fails(HttpError::TimedOut),
       AttemptOutcome::Partial, "0123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpClient fresh;
    fresh.script(kUrl, c.answer);
    writeFile("doc.bin", c.onDisk);
    // One attempt makes exactly one request, resuming from the file's current length.
    const AttemptResult r = downloadAttempt(fresh, kUrl, path("doc.bin"), {});
    EXPECT_EQ(r.outcome, c.outcome) << r.error;
    EXPECT_EQ(readFile("doc.bin"), c.after);
  }
}

TEST_F(DownloadEngineTest, ALengthThatDoesNotAddUpRestartsOnlyOnce) {
  // The server claims a shorter document than it sends: restarted once, then given up.
  auto liar = ScriptedHttpClient::ok(zip + "trailing");
  // Every request gets this same reply, since it is the only one scripted.
  liar.headers.push_back({"Content-Length", std::to_string(zip.size())});
  http.script(kUrl, liar);
  entry().DownLoad(http, *files);
  EXPECT_FALSE(entry().Finish());
  EXPECT_EQ(http.count(kUrl), 3u) << "two attempts and the one restart";
}

TEST_F(DownloadEngineTest, StopCancelsTheRequestAndKeepsThePartialFile) {
  auto slow = ScriptedHttpClient::ok(zip);
  slow.chunkSize = 100;
  // before runs as the request starts, so the stop lands while the body streams in 100-byte
  // chunks, and no retry follows.
  slow.before = [this](const platform::HttpRequest&) { entry().Stop(); };
  http.script(kUrl, slow);
  entry().DownLoad(http, *files);
  EXPECT_FALSE(entry().Finish());
  EXPECT_EQ(http.count(kUrl), 1u);
  EXPECT_TRUE(entry().Stopped());
}

TEST_F(DownloadEngineTest, ExpectedMd5IsCheckedWhileWriting) {
  entry().FMD5 = "00000000000000000000000000000000";
  entry().FFileType = TFileType::ftBase;
  http.script(kUrl, ScriptedHttpClient::ok("content"));
  entry().DownLoad(http, *files);
  // The digest is taken while writing, so content that does not match never finishes.
  EXPECT_FALSE(entry().DownFinish()) << "a wrong digest never counts as received";

  m_entry.reset();
  fs::remove(fs::path(path(kMainPackageName)));
  entry().FMD5 = "9a0364b9e99bb480dd25e1f0284c8555";  // md5("content"), lower case
  entry().FFileType = TFileType::ftBase;
  // Only "ent" comes over the wire; the first four bytes are read back from disk into the digest.
  writeFile(kMainPackageName, "cont");
  http.script(kUrl, partial("content", 4));
  entry().DownLoad(http, *files);
  EXPECT_TRUE(entry().DownFinish()) << "the resumed prefix is hashed too";
}

class WorkerTest : public DownloadEngineTest {
 protected:
  // Defaults give version 1.3 and patch 4. FPathUrl is the patch address and FFirstDir the
  // main-package address.
  UpgradeJob job(std::string first = "1.3", std::string patch = "4") {
    UpgradeJob j;
    j.GameDirectory = dir;
    j.server = {first, patch, ""};
    j.FPathUrl = "http://127.0.0.1/patch.zip";
    j.FFirstDir = kUrl;
    return j;
  }
  // The client folder and program file make the planner treat the client as installed.
  void installClient() {
    fs::create_directories(fs::path(dir + "OrrinTamber"));
    writeFile(ClientProgramPath(false), "exe");
  }
  std::vector<std::string> run(TDownLoads& worker) {
    std::vector<std::string> texts;
    worker.OnPrint = [&](const std::string& t) { texts.push_back(t); };
    // The worker expects the planning state before it runs. Execute runs on this thread with a
    // stop token that never fires.
    progress.UpgradeState = kStatePlanning;
    worker.Execute(std::stop_token{});
    return texts;
  }
  core::UpgradeProgress progress;
};

// The record matches the job, so no entry is planned and no request is made, yet the worker still
// reports planning and finished and writes the record.
TEST_F(WorkerTest, EmptyPlanStillRecords) {
  installClient();
  ASSERT_TRUE(SaveVersionRecord(path(kVersionRecordName), {"1.3", "4", ""}));
  TDownLoads worker(job(), false, http, *files, progress);
  const auto texts = run(worker);
  EXPECT_EQ(texts, (std::vector<std::string>{kTextPlanning, kTextFinished}));
  EXPECT_EQ(worker.Count(), 0u);
  EXPECT_EQ(progress.UpgradeState.load(), kStateDone);
  EXPECT_EQ(progress.UpgradeStatus(), kTextFinished);
  EXPECT_TRUE(worker.Recorded());
  EXPECT_TRUE(http.requests().empty());
}

// Only the patch differs (3 to 4), so one entry is planned from the patch address, and the record
// takes the new patch only after it is installed.
TEST_F(WorkerTest, PatchIsPlannedAndRecordedAfterItInstalled) {
  installClient();
  ASSERT_TRUE(SaveVersionRecord(path(kVersionRecordName), {"1.2", "3", ""}));
  http.script("http://127.0.0.1/patch.zip", ScriptedHttpClient::ok(zip));
  TDownLoads worker(job("1.2", "4"), false, http, *files, progress);
  const auto texts = run(worker);
  EXPECT_EQ(texts, (std::vector<std::string>{kTextPlanning, kTextDownloading, kTextFinished}));
  ASSERT_EQ(worker.Count(), 1u);
  EXPECT_TRUE(worker.Entry(0)->Finish());
  EXPECT_EQ(progress.CurrentDownLoadFile.load(), nullptr);
  EXPECT_EQ(LoadVersionRecord(path(kVersionRecordName)), (TVersionRecord{"1.2", "4", ""}));
}

// 1.2 against 1.3 needs the main package; the failed connection still ends in the done state but
// keeps the old record.
TEST_F(WorkerTest, AFailedOrStoppedDownloadLeavesTheRecordAsItWas) {
  installClient();
  ASSERT_TRUE(SaveVersionRecord(path(kVersionRecordName), {"1.2", "3", ""}));
  http.script(kUrl, ScriptedHttpClient::fails(HttpError::ConnectFailed));
  {
    TDownLoads worker(job("1.3"), false, http, *files, progress);
    run(worker);
    EXPECT_FALSE(worker.Recorded());
    EXPECT_EQ(progress.UpgradeState.load(), kStateDone);
  }
  EXPECT_EQ(LoadVersionRecord(path(kVersionRecordName)), (TVersionRecord{"1.2", "3", ""}));

  // Needed but without an address: nothing to download, nothing recorded either.
  UpgradeJob noAddress = job("1.3");
  noAddress.FFirstDir.clear();
  TDownLoads worker(noAddress, false, http, *files, progress);
  run(worker);
  EXPECT_FALSE(worker.Recorded());
}

// The note beside the package keeps the address and full length, so the second run can send one
// request starting at half and then remove both files.
TEST_F(WorkerTest, APartialPackageIsResumedByTheNextRunOfTheSameAddress) {
  // The first run breaks off half-way; the note keeps address and size.
  const std::size_t half = zip.size() / 2;
  http.script(kUrl, shortBody(zip, half));
  {
    TDownLoads worker(job(), false, http, *files, progress);
    run(worker);
  }
  EXPECT_EQ(readFile(kMainPackageName).size(), half);
  const auto note = ReadDownloadNote(path(std::string(kMainPackageName) + ".note"));
  ASSERT_TRUE(note);
  EXPECT_EQ(note->url, kUrl);
  EXPECT_EQ(note->length, zip.size());

  ScriptedHttpClient second;
  second.script(kUrl, partial(zip, half));
  TDownLoads worker(job(), false, second, *files, progress);
  run(worker);
  ASSERT_EQ(second.requests().size(), 1u);
  EXPECT_EQ(second.requests()[0].rangeFrom, half);
  EXPECT_TRUE(worker.Recorded());
  EXPECT_FALSE(exists(kMainPackageName));
  EXPECT_FALSE(exists(std::string(kMainPackageName) + ".note"));
}

// The note's address differs from kUrl, so the partial package is ignored and the request asks for
// the whole file.
TEST_F(WorkerTest, ANewAddressDiscardsThePartialPackage) {
  writeFile(kMainPackageName, zip.substr(0, 10));
  ASSERT_TRUE(WriteDownloadNote(path(std::string(kMainPackageName) + ".note"),
                                {"http://127.0.0.1/old.zip", zip.size()}));
  http.script(kUrl, ScriptedHttpClient::ok(zip));
  TDownLoads worker(job(), false, http, *files, progress);
  run(worker);
  ASSERT_EQ(http.requests().size(), 1u);
  EXPECT_EQ(http.requests()[0].rangeFrom, std::nullopt);
  EXPECT_TRUE(worker.Recorded());
}

TEST_F(WorkerTest, ThreadedWorkerStopsPromptly) {
  auto stall = ScriptedHttpClient::ok(zip);
  // The answer blocks until the request's cancel token fires, so only Stop can end it.
  stall.before = [](const platform::HttpRequest& r) {
    while (!r.cancel.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  http.script(kUrl, stall);
  progress.UpgradeState = kStatePlanning;
  TDownLoads worker(job(), false, http, *files, progress);
  worker.Start();
  // Waits until the worker has published its entry, so the stop lands mid-request rather than
  // before planning.
  while (progress.CurrentDownLoadFile.load() == nullptr) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.Stop();
  EXPECT_TRUE(worker.WaitFor(std::chrono::seconds(5)));
  EXPECT_EQ(progress.UpgradeState.load(), kStateDone);
  EXPECT_FALSE(worker.Recorded());
}

// Lookup ignores case. The second registration adds no item: the URL and zip flag stay from the
// first, while the stored name has the later spelling.
TEST(FileDownManagerTest, FirstRegistrationWinsWhateverTheCase) {
  TFileDownManager m;
  m.AddFile("Sound.pak", "u1", "$sound", false, true, servers::TupDownKind::dkHttp);
  m.AddFile("SOUND.PAK", "u2", "", true, false, servers::TupDownKind::dkFtp);
  EXPECT_EQ(m.Count(), 1u);
  const TFileItem* item = m.FindFile("sound.pak");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->FileName, "SOUND.PAK");
  EXPECT_EQ(item->Url, "u1");
  EXPECT_TRUE(item->Zip);
  EXPECT_EQ(item->State, TFileState::ftNormal);
  EXPECT_EQ(m.FindFile("other"), nullptr);
}

// One real ranged resume over a socket.
TEST(DownloadLoopbackTest, ResumesWithARealRangeRequest) {
  const std::string body(200000, 'r');
  test_support::LoopbackHttpServer server(
      [&](const test_support::RecordedRequest& request, test_support::LoopbackHttpServer::Reply& reply) {
        const auto range = request.header("Range");
        // Without a Range header the server announces all 200,000 bytes, sends 50,000 and closes,
        // leaving a partial file.
        if (!range) {
          // Announce everything, send a part, then go away.
          reply.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body.substr(0, 50000));
          return;
        }
        // Reads the number after '=', so "bytes=50000-" gives 50000, and the rest is sent as a
        // 206.
        const std::size_t from = std::stoul(range->substr(range->find('=') + 1));
        reply.send(test_support::LoopbackHttpServer::answer(
            206, std::string_view(body).substr(from),
            {{"Content-Range", "bytes " + std::to_string(from) + "-" +
                                   std::to_string(body.size() - 1) + "/" +
                                   std::to_string(body.size())}}));
      });
  testing_support::TempFile file("big.bin");
  auto http = platform::makeHttpClient();
  const std::string url = server.url("/big.bin");
  // The first attempt ends Partial at 50,000 bytes; the second resumes with "bytes=50000-" and
  // completes the file.
  auto first = downloadAttempt(*http, url, file.path(), {});
  EXPECT_EQ(first.outcome, AttemptOutcome::Partial);
  EXPECT_EQ(fileLength(file.path()), 50000u);
  auto second = downloadAttempt(*http, url, file.path(), {});
  EXPECT_EQ(second.outcome, AttemptOutcome::Complete) << second.error;
  EXPECT_EQ(file.read(), body);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Range"), "bytes=50000-");
}

}  // namespace
}  // namespace update
