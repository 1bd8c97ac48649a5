// decode-env on environment files as the launcher writes them: texts may hold raw line breaks
// and other control characters, which the tool must read and must not pass to the terminal.

#include "pack_lib.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "core/env_file.h"
#include "support/temp_file.h"

namespace pack {
namespace {

using Json = nlohmann::ordered_json;

TEST(LauncherPackDecodeEnv, ReadsRawControlCharactersAndPrintsThemEscaped) {
  testing_support::TempFile file("env.json");
  const struct {
    const char* what;
    std::string json;        // as the launcher writes it
    std::string value;       // what "t" holds
  } cases[] = {
      {"CR LF", "{\"t\":\"line1\r\nline2\",\"n\":1}", "line1\r\nline2"},
      {"tab, ESC and BEL", "{\"t\":\"a\tb\x1b[31mc\x07\",\"n\":1}", "a\tb\x1b[31mc\x07"},
      {"escaped quote before a raw break", "{\"t\":\"q\\\"\n\\\\\",\"n\":1}", "q\"\n\\"},
      {"NUL escaped by the writer", std::string("{\"t\":\"x\\u0000y\",\"n\":1}"), std::string("x\0y", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const base::Bytes bytes = core::EncipherEnvironment(c.json);
    file.write(base::toString(bytes));
    std::ostringstream out, err;
    ASSERT_EQ(run({"decode-env", file.path()}, out, err), 0) << err.str();
    const std::string printed = out.str();
    for (const char control : {'\r', '\x1b', '\x07', '\0'})
      EXPECT_EQ(printed.find(control), std::string::npos) << int(control);
    const Json j = Json::parse(printed);
    EXPECT_EQ(j.value("t", ""), c.value);
    EXPECT_EQ(j.value("n", 0), 1);
  }

  // A control character outside a text is still damage.
  file.write(base::toString(core::EncipherEnvironment("{\"t\":1,\x01\"n\":1}")));
  std::ostringstream out, err;
  EXPECT_EQ(run({"decode-env", file.path()}, out, err), 1);
  EXPECT_NE(err.str().find("deciphered text is not JSON"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace pack
