// The start-up check of an installed launcher compares these version resource entries, and the
// manifest decides elevation and the look of the controls: read them back from Login.exe the way
// Windows does.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/build_settings.h"
#include "base/text.h"

namespace {

// Converts through UTF-16 because wchar_t is 16 bits on Windows, so each code unit copies into the
// wide string unchanged.
std::wstring wide(const std::string& utf8) {
  const std::u16string w = base::utf8ToUtf16(utf8);
  return {w.begin(), w.end()};
}

std::wstring queryString(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT size = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\080404B0\\") + name;
  // A failed lookup or a null value yields an empty string, so a missing entry fails the caller's
  // EXPECT_EQ instead of dereferencing null.
  if (!VerQueryValueW(info.data(), path.c_str(), &value, &size) || !value) return {};
  return static_cast<const wchar_t*>(value);
}

TEST(LoginVersionResource, DescribesTheLauncherInSimplifiedChinese) {
  const std::wstring exe = wide(LOGIN_EXE_PATH);
  DWORD ignored = 0;
  // A size of zero means there is no version resource or the file could not be read, and the
  // assert ends the test there.
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource in " << LOGIN_EXE_PATH;
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));

  EXPECT_EQ(queryString(info, L"FileDescription"), L"\x6E38\x620F\x767B\x9646\x5668");  // 游戏登陆器
  EXPECT_EQ(queryString(info, L"FileVersion"), wide(std::string(base::build::kVersion) + ".0"));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  // The root path "\\" returns the fixed-size block rather than a string table entry.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
}

TEST(LoginVersionResource, ManifestAsksForAdministratorAndCommonControls6) {
  // Loaded as a data file, so none of the launcher's code runs and only its resources are read.
  HMODULE exe = LoadLibraryExW(wide(LOGIN_EXE_PATH).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(exe, nullptr);
  HRSRC res = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(res, nullptr);
  const char* data = static_cast<const char*>(LockResource(LoadResource(exe, res)));
  const std::string manifest(data, SizeofResource(exe, res));
  // The manifest is copied into a string before FreeLibrary, because the locked pointer points
  // into the loaded module.
  FreeLibrary(exe);
  EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos);
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
}

}  // namespace
