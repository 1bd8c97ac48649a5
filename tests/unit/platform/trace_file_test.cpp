// The trace file a player sends in: a failing handler leaves a record with time, thread and
// source, and no secret that passed through the handler.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/trace.h"
#include "platform/fake_event_loop.h"
#include "platform/trace_file.h"
#include "support/temp_file.h"

namespace platform {
namespace {

// Reads the file as raw bytes, so line ends and escapes are compared exactly as written.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Installs a trace sink for one scope. setTraceSink returns the sink it replaced, and the
// destructor puts that back so later tests trace as before.
class SinkScope {
 public:
  explicit SinkScope(std::shared_ptr<base::TraceSink> sink)
      : m_previous(base::setTraceSink(std::move(sink))) {}
  ~SinkScope() { base::setTraceSink(m_previous); }

 private:
  std::shared_ptr<base::TraceSink> m_previous;
};

TEST(TraceFile, AFailingLoginLikeHandlerLeavesARecordWithoutItsSecrets) {
  const testing_support::TempFile log("launcher-trace.log");
  {
    auto sink = openTraceFile(log.path());
    ASSERT_NE(sink, nullptr);
    SinkScope scope(sink);
    ManualEventLoop loop;
    const std::string password = "Pa55word-of-adult01";
    const std::string token = "9f5ba20053f3e4cffb35eb4710a66388";
    const std::string smsCode = "482913";
    // The closure throws, and runPending is expected to turn that into a failure record for the
    // posted closure, which the checks below look for.
    loop.post([&] {
      // As the login does: the password box's text is registered the moment it is read.
      base::registerSecret(password);
      const std::string body = R"({"account":"adult01","password":")" + password +
                               R"(","code":)" + smsCode + "}";
      throw std::runtime_error("answer not understood: " + body + " token=" + token +
                               "\nwhile logging in with " + password);
    });
    loop.runPending();
  }
  // u8path reads the name as UTF-8 whatever the locale.
  const std::string text = readAll(std::filesystem::u8path(log.path()));
  EXPECT_NE(text.find("FAIL posted closure: answer not understood"), std::string::npos) << text;
  EXPECT_NE(text.find("adult01"), std::string::npos);
  // Only the password is registered, yet the token and the code must be missing too, while the
  // account name stays.
  for (const char* secret : {"Pa55word", "9f5ba20053f3e4cffb35eb4710a66388", "482913"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " leaked: " << text;
  // One record is one line: the line break of the message is escaped.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST(TraceFile, RotatesAtItsLimitAndKeepsOneOlderFile) {
  const testing_support::TempFile log("rotating.log");
  {
    // sizeLimit is in bytes. Each record carries at least a timestamp and "record number", so 100
    // of them overflow 1000 bytes several times.
    auto sink = openTraceFile(log.path(), {.sizeLimit = 1000});
    ASSERT_NE(sink, nullptr);
    SinkScope scope(sink);
    for (int i = 0; i < 100; ++i) base::Trace("test", "record number " + std::to_string(i));
  }
  const auto current = std::filesystem::u8path(log.path());
  auto older = current;
  older += ".1";
  ASSERT_TRUE(std::filesystem::exists(older));
  // Both files stay within the limit, and the current file holds the newest record.
  EXPECT_LE(std::filesystem::file_size(current), 1000u);
  EXPECT_LE(std::filesystem::file_size(older), 1000u);
  EXPECT_NE(readAll(current).find("record number 99"), std::string::npos);
}

TEST(TraceFile, RecordFormat) {
  base::TraceRecord record;
  // Milliseconds print with three digits and hours with two, so 7 ms shows as .007 and 5 h as 05.
  record.time = std::chrono::sys_days{std::chrono::year{2026} / 12 / 13} + std::chrono::hours(5) +
                std::chrono::minutes(1) + std::chrono::seconds(2) + std::chrono::milliseconds(7);
  record.thread = 3;
  record.level = base::TraceLevel::Failure;
  record.source = "window";
  // The escape byte appears as \x1B in upper-case hex, so no raw control sequence reaches the
  // file.
  record.text = "bad\x1b[31m";
  EXPECT_EQ(formatTraceRecord(record), "2026-12-13 05:01:02.007 [3] FAIL window: bad\\x1B[31m");
}

}  // namespace
}  // namespace platform
