// What the trace keeps of a text: secrets never reach a record, whatever form they arrive in.

#include <gtest/gtest.h>

#include <string>

#include "base/trace.h"
#include "support/trace_recorder.h"

namespace base {
namespace {

struct RedactionCase {
  const char* text;
  const char* kept;
};

TEST(TraceRedaction, SecretNamedValuesBecomeStars) {
  const RedactionCase cases[] = {
      {R"({"username":"adult01","password":"hunter2!"})", R"({"username":"adult01","password":"***"})"},
      {R"({"token" : "ab\"c", "uid": 7})", R"({"token" : "***", "uid": 7})"},
      {R"({"code":123456,"phone":"13800000001"})", R"({"code":***,"phone":"13800000001"})"},
      {"appid=1001&pwd=secret99&sign=0a1b", "appid=1001&pwd=***&sign=0a1b"},
      {"X-Token: 5f1e2d3c\r\nContent-Type: x", "X-Token: ***\r\nContent-Type: x"},
      {R"({"idcard":"11010519491231002X","name":"张三"})", R"({"idcard":"***","name":"张三"})"},
      {"sAppKey=demo-app-key-1001", "sAppKey=***"},
      {"password: letmein", "password: ***"},
      // Ordinary texts pass unchanged, including words that only contain a key.
      {"connect failed: code 10061", "connect failed: code 10061"},
      {"服务器连接失败", "服务器连接失败"},
      {"", ""},
      {R"({"password":)", R"({"password":)"},  // cut short: nothing to hide, nothing read past
  };
  for (const auto& c : cases) EXPECT_EQ(redactSecrets(c.text), c.kept) << c.text;
}

TEST(TraceRedaction, RegisteredSecretsAreHiddenEvenAfterTheirScope) {
  const std::string text = "login of adult01 with s3cret-pw failed";
  EXPECT_EQ(redactSecrets(text), text);
  { registerSecret("s3cret-pw"); }
  EXPECT_EQ(redactSecrets(text), "login of adult01 with *** failed");
  registerSecret("ab");  // too short to hide without blanking out ordinary words
  EXPECT_EQ(redactSecrets("tab"), "tab");
}

TEST(Trace, RecordsCarrySourceLevelAndThread) {
  testing_support::TraceRecorder trace;
  Trace("server list", "downloaded 3 groups");
  EXPECT_FALSE(runGuarded("login", [] { throw std::runtime_error(R"({"password":"x1y2z3"})"); }));
  const auto records = trace.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, TraceLevel::Progress);
  EXPECT_EQ(records[0].source, "server list");
  EXPECT_EQ(records[1].level, TraceLevel::Failure);
  EXPECT_EQ(records[1].text, R"({"password":"***"})");
  EXPECT_EQ(records[0].thread, records[1].thread);
  EXPECT_NE(records[0].thread, 0u);
}

}  // namespace
}  // namespace base
