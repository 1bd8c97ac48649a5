#pragma once
// A file path in a fresh temporary directory that is removed with the object, for tests that
// exercise code writing real files. Paths are UTF-8, as the launcher's file functions take them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace testing_support {

class TempFile {
 public:
  explicit TempFile(std::string_view fileName) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string test = info ? info->name() : "test";
    m_dir = std::filesystem::temp_directory_path() /
            ("launcher_" + test + "_" + std::to_string(std::random_device{}()));
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    const auto u8 = (m_dir / std::filesystem::path(asU8(fileName))).u8string();
    m_path.assign(u8.begin(), u8.end());
  }
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return m_path; }
  const std::filesystem::path& dir() const { return m_dir; }

  void write(std::string_view bytes) const {
    std::ofstream out(fsPath(), std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  std::string read() const {
    std::ifstream in(fsPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static std::u8string asU8(std::string_view s) { return {s.begin(), s.end()}; }
  std::filesystem::path fsPath() const { return std::filesystem::path(asU8(m_path)); }

  std::filesystem::path m_dir;
  std::string m_path;
};

}  // namespace testing_support
