/*
 * Checks the registry kept in files under a directory, one document per root, using a fresh
 * temporary directory for each test. Tests write through one instance and read through another to
 * show values persist on disk, and hand-write documents to check how damaged, mistyped or
 * out-of-range content is treated. The fixture deletes the directory both before and after each
 * test, so no test sees another's files.
 */
#include "platform/file_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace platform {
namespace {

namespace fs = std::filesystem;

class FileRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // A random suffix keeps concurrent or leftover runs from sharing a directory.
    m_dir = fs::temp_directory_path() / ("file-registry-test-" + std::to_string(random()));
    fs::remove_all(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // The registry creates its directory, so it starts one level below a missing one.
  std::string directory() const { return (m_dir / "conf").string(); }
  fs::path document(const char* name) const { return m_dir / "conf" / name; }

  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path m_dir;
};

TEST_F(FileRegistryTest, ValuesSurviveANewInstanceAndMatchRegardlessOfCase) {
  {
    FileRegistry registry(directory());
    ASSERT_TRUE(registry.writeString(RegistryRoot::LocalMachine, "\\Software\\Orrin\\A1",
                                     "GamePath", "D:\\游戏\\星辰"));
    ASSERT_TRUE(registry.writeString(RegistryRoot::CurrentUser, "Software\\Orrin\\A1", "名称", "值"));
    // Different case in the key path and the value name still reaches the first entry, so this
    // overwrites it and the later read sees "E:\\新".
    ASSERT_TRUE(registry.writeString(RegistryRoot::LocalMachine, "software\\ORRIN\\a1", "GAMEPATH",
                                     "E:\\新"));
  }
  FileRegistry registry(directory());
  EXPECT_EQ(registry.readString(RegistryRoot::LocalMachine, "Software\\Orrin\\A1", "gamepath"),
            "E:\\新");
  EXPECT_EQ(registry.readString(RegistryRoot::CurrentUser, "Software\\Orrin\\A1", "名称"), "值");
  // The name was written only under LocalMachine, so reading it under CurrentUser fails.
  EXPECT_FALSE(registry.readString(RegistryRoot::CurrentUser, "Software\\Orrin\\A1", "GamePath"));
  EXPECT_FALSE(registry.readString(RegistryRoot::LocalMachine, "Software\\Orrin\\B2", "GamePath"));
  // No temporary file is left beside the documents.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(m_dir / "conf")) {
    EXPECT_EQ(entry.path().extension(), ".json") << entry.path();
    ++files;
  }
  // Two roots were written, so exactly two documents exist, and nothing else is left beside them.
  EXPECT_EQ(files, 2u);
}

TEST_F(FileRegistryTest, ReadingAMissingDirectoryCreatesNothing) {
  FileRegistry registry(directory());
  EXPECT_FALSE(registry.readString(RegistryRoot::CurrentUser, "Software", "x"));
  // A read must not create even the parent directory.
  EXPECT_FALSE(fs::exists(m_dir));
}

TEST_F(FileRegistryTest, DamagedDocumentIsKeptAsideAndReplaced) {
  fs::create_directories(m_dir / "conf");
  // Truncated JSON that cannot be parsed.
  const std::string damaged = "{\"Software\": {\"x\": \"half";
  std::ofstream(document("HKEY_CURRENT_USER.json"), std::ios::binary) << damaged;
  FileRegistry registry(directory());
  EXPECT_FALSE(registry.readString(RegistryRoot::CurrentUser, "Software", "x"));
  ASSERT_TRUE(registry.writeString(RegistryRoot::CurrentUser, "Software", "x", "new"));
  EXPECT_EQ(registry.readString(RegistryRoot::CurrentUser, "Software", "x"), "new");
  // The unreadable original is kept beside the new document under the .bad name, byte for byte.
  EXPECT_EQ(contents(document("HKEY_CURRENT_USER.json.bad")), damaged);
}

TEST_F(FileRegistryTest, ValuesOfOtherTypesAndInvalidTextAreHandled) {
  fs::create_directories(m_dir / "conf");
  std::ofstream(document("HKEY_CURRENT_USER.json"), std::ios::binary)
      << R"({"Software": {"n": 5, "list": ["a"]}, "Flat": "not an object"})";
  FileRegistry registry(directory());
  // A number is not a string, and a key that holds a string instead of an object has no values.
  EXPECT_FALSE(registry.readString(RegistryRoot::CurrentUser, "Software", "n"));
  EXPECT_FALSE(registry.readString(RegistryRoot::CurrentUser, "Flat", ""));
  // A key that is not an object becomes one; the other keys are kept.
  ASSERT_TRUE(registry.writeString(RegistryRoot::CurrentUser, "Flat", "v", "1"));
  EXPECT_EQ(registry.readString(RegistryRoot::CurrentUser, "Flat", "v"), "1");
  // Malformed UTF-8 must not make the document unwritable.
  ASSERT_TRUE(registry.writeString(RegistryRoot::CurrentUser, "Software", "bad", "a\xFF" "b"));
  // The invalid byte 0xFF comes back as U+FFFD, encoded in UTF-8 as EF BF BD.
  EXPECT_EQ(registry.readString(RegistryRoot::CurrentUser, "Software", "bad"), "a\xEF\xBF\xBD" "b");
  // The untouched integer is still written out in the document.
  EXPECT_NE(contents(document("HKEY_CURRENT_USER.json")).find("\"n\": 5"), std::string::npos);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST_F(FileRegistryTest, IntegersAndBinaryDataRoundTripAndKeepTheirTypes) {
  const std::uint8_t bytes[] = {0x00, 0xFF, 0x10, 0x7F};
  {
    FileRegistry registry(directory());
    // 0xFFFFFFFF is the largest 32-bit value and must survive without wrapping.
    ASSERT_TRUE(registry.writeInteger(RegistryRoot::LocalMachine, "Software\\Orrin", "Count",
                                      0xFFFFFFFFu));
    ASSERT_TRUE(registry.writeBinary(RegistryRoot::LocalMachine, "Software\\Orrin", "Blob", bytes));
    // An empty byte list is still a value: it reads back as an empty vector, not as missing.
    ASSERT_TRUE(registry.writeBinary(RegistryRoot::LocalMachine, "Software\\Orrin", "Empty", {}));
    ASSERT_TRUE(registry.writeString(RegistryRoot::LocalMachine, "Software\\Orrin", "Text", "5"));
  }
  FileRegistry registry(directory());
  EXPECT_EQ(registry.readInteger(RegistryRoot::LocalMachine, "software\\orrin", "count"),
            0xFFFFFFFFu);
  EXPECT_EQ(registry.readBinary(RegistryRoot::LocalMachine, "Software\\Orrin", "Blob"),
            std::vector<std::uint8_t>(std::begin(bytes), std::end(bytes)));
  EXPECT_EQ(registry.readBinary(RegistryRoot::LocalMachine, "Software\\Orrin", "Empty"),
            std::vector<std::uint8_t>());
  // A value reads back only as what it was written as.
  EXPECT_FALSE(registry.readInteger(RegistryRoot::LocalMachine, "Software\\Orrin", "Text"));
  EXPECT_FALSE(registry.readString(RegistryRoot::LocalMachine, "Software\\Orrin", "Count"));
  EXPECT_FALSE(registry.readBinary(RegistryRoot::LocalMachine, "Software\\Orrin", "Count"));
  // The right name and type under the wrong root still fails.
  EXPECT_FALSE(registry.readInteger(RegistryRoot::CurrentUser, "Software\\Orrin", "Count"));
  // Overwriting changes the type.
  ASSERT_TRUE(registry.writeInteger(RegistryRoot::LocalMachine, "Software\\Orrin", "Text", 5));
  EXPECT_EQ(registry.readInteger(RegistryRoot::LocalMachine, "Software\\Orrin", "Text"), 5u);
}

TEST_F(FileRegistryTest, HandEditedNumbersAndBytesOutsideTheirRangeAreNotValues) {
  fs::create_directories(m_dir / "conf");
  std::ofstream(document("HKEY_CURRENT_USER.json"), std::ios::binary)
      << R"({"K": {"negative": -1, "huge": 4294967296, "fraction": 1.5,)"
      << R"( "odd": {"binary": "abc"}, "notHex": {"binary": "zz"}, "noField": {"hex": "00"}}})";
  FileRegistry registry(directory());
  // -1 is below zero, 4294967296 is one past the 32-bit maximum, and 1.5 is not whole, so none of
  // them reads as an integer.
  for (const char* name : {"negative", "huge", "fraction"}) {
    EXPECT_FALSE(registry.readInteger(RegistryRoot::CurrentUser, "K", name)) << name;
  }
  // Each entry misses one thing: "abc" has an odd number of characters, "zz" is not hex, and the
  // last uses "hex" where the others use "binary".
  for (const char* name : {"odd", "notHex", "noField"}) {
    EXPECT_FALSE(registry.readBinary(RegistryRoot::CurrentUser, "K", name)) << name;
  }
}

}  // namespace
}  // namespace platform
