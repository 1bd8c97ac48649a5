// The settings file's name comes from the title in the companion file, which anyone can edit:
// it must stay one file in the temporary folder, and ordinary titles must keep their old name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/settings.h"
#include "platform/services.h"
#include "support/temp_file.h"

namespace core {
namespace {

namespace fs = std::filesystem;

fs::path fsPath(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

TEST(SettingsFileNameFromHostileTitle, StaysOneFileInTheTemporaryFolder) {
  const struct {
    const char* title;
    const char* fileName;
  } cases[] = {
      {"奥林传说", "奥林传说.ini"},  // ordinary titles keep their name
      {"My Game 2.0", "My Game 2.0.ini"},
      {"..", "...ini"},
      {"..\\..\\Windows\\win", ".._.._Windows_win.ini"},
      {"../../etc/x", ".._.._etc_x.ini"},
      {"C:\\evil", "C__evil.ini"},
      {"a:stream", "a_stream.ini"},
      {"what?<*>|\"", "what______.ini"},
      {"line\nbreak\x01", "line_break_.ini"},
      {"CON", "_CON.ini"},
      {"com1", "_com1.ini"},
      {"Nul.x", "_Nul.x.ini"},
      {"CONSOLE", "CONSOLE.ini"},
  };
  testing_support::TempFile folder("unused");
  const std::string dir = folder.path().substr(0, folder.path().size() - std::string("unused").size());
  for (const auto& c : cases) {
    const std::string name = SettingsFileName(dir, c.title);
    EXPECT_EQ(name, dir + c.fileName) << c.title;
    // What the file system makes of it: a file directly in the folder, nowhere else.
    const fs::path resolved = fs::weakly_canonical(fsPath(name));
    EXPECT_EQ(resolved.parent_path(), fs::weakly_canonical(folder.dir())) << c.title;
    EXPECT_EQ(resolved.filename().u8string(), std::u8string(fsPath(c.fileName).u8string()))
        << c.title;
  }
}

}  // namespace
}  // namespace core
