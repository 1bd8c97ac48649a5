/*
 * Checks that FileMd5 takes a UTF-8 path string and returns the file's MD5 digest as upper-case
 * hex, or nullopt when the path is not a readable file. A fixture gives each test its own
 * temporary folder, and write() stores bytes there and returns the path in the string form FileMd5
 * takes. The cases cover known digest vectors, a file needing several reads, a file another stream
 * holds open, and paths that are missing or not files.
 */
#include "core/file_md5.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/crypto.h"

namespace core {
namespace {

namespace fs = std::filesystem;

class FileMd5Test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::array<std::uint8_t, 6> id{};
    base::randomNonce(id);
    // The random suffix keeps concurrent or repeated runs from sharing a folder.
    m_dir = fs::temp_directory_path() / ("file_md5_test_" + base::hexLower(id));
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(m_dir, ignored);
  }
  std::string write(const fs::path& name, std::string_view content) {
    const fs::path p = m_dir / name;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // FileMd5 opens the file. Binary mode stops newline translation from changing the digest.
    std::ofstream(p, std::ios::binary).write(content.data(), std::streamsize(content.size()));
    const std::u8string s = p.u8string();
    return {s.begin(), s.end()};
  }

  fs::path m_dir;
};

TEST_F(FileMd5Test, Rfc1321VectorsAsUpperCaseHex) {
  struct Case {
    const char* content;
    const char* digest;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileMd5(write("v.bin", c.content)), c.digest) << c.content;
}

TEST_F(FileMd5Test, FileLargerThanOneChunkMatchesTheInMemoryDigest) {
  // Not a multiple of the chunk size, so the last read is short.
  std::string content((3 << 20) + 12345, '\0');
  // Every byte depends on its index, so a chunk that is read twice, skipped or reordered changes
  // the digest.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = char(i * 2654435761u >> 13);
  const auto digest = FileMd5(write(u8"大文件.pak", content));
  EXPECT_EQ(digest, base::hexUpper(base::md5(base::asBytes(content))));
}

TEST_F(FileMd5Test, FileHeldOpenForWritingCanStillBeHashed) {
  const std::string path = write("busy.bin", "abc");
  std::ofstream writer(m_dir / "busy.bin", std::ios::binary | std::ios::app);
  ASSERT_TRUE(writer.is_open());
  EXPECT_EQ(FileMd5(path), "900150983CD24FB0D6963F7D28E17F72");
}

TEST_F(FileMd5Test, MissingFileOrDirectoryGivesNothing) {
  const std::u8string dir = m_dir.u8string();
  EXPECT_EQ(FileMd5(std::string(dir.begin(), dir.end()) + "/absent.bin"), std::nullopt);
  EXPECT_EQ(FileMd5(std::string(dir.begin(), dir.end())), std::nullopt);
  EXPECT_EQ(FileMd5(""), std::nullopt);
}

}  // namespace
}  // namespace core
