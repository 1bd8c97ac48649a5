// Known folders, shortcuts and the folder picker against the real shell (under Wine): a
// shortcut is read back through IShellLinkW, the picker is answered as a user would.

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/text.h"
#include "platform/factory.h"
#include "platform/win32/scoped_handles_win32.h"

namespace platform {
namespace {

// Copies each UTF-16 unit from base::utf8ToUtf16 into one wchar_t. This works because wchar_t is
// 16 bits on Windows, so the result can go straight to the W APIs.
std::wstring wide(const std::string& utf8) {
  const std::u16string w = base::utf8ToUtf16(utf8);
  return {w.begin(), w.end()};
}

// Inverse of wide: reinterprets each wchar_t as a char16_t before converting back to UTF-8.
std::string narrow(const std::wstring& text) {
  return base::utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

// Process id plus tick count keeps shortcut names from colliding across concurrent or repeated
// runs, for example "1234-5678901".
std::string uniqueSuffix() {
  return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
}

TEST(KnownFolders, DesktopIsTheOneTheShellFoldersKeyNames) {
  auto folders = makeKnownFolders();
  const std::string desktop = folders->path(KnownFolder::Desktop);
  ASSERT_FALSE(desktop.empty());
  // Other programs (and older launchers) look the desktop up in the registry: both must agree.
  wchar_t value[MAX_PATH * 2] = {};
  // RegGetValueW takes the buffer size in bytes, not characters, so sizeof is used rather than the
  // element count.
  DWORD size = sizeof value;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER,
                         L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                         L"Desktop", RRF_RT_REG_SZ, nullptr, value, &size),
            ERROR_SUCCESS);
  // Only ASCII case is folded, so a drive-letter or folder-name case difference between the two
  // sources still compares equal.
  EXPECT_EQ(base::toLowerAscii(desktop), base::toLowerAscii(narrow(value)));
  const DWORD attributes = GetFileAttributesW(wide(desktop).c_str());
  EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
  for (KnownFolder folder : {KnownFolder::ApplicationData, KnownFolder::LocalApplicationData,
                             KnownFolder::CommonApplicationData, KnownFolder::ProgramFiles,
                             KnownFolder::Documents}) {
    const std::string path = folders->path(folder);
    // Each path must look like "X:\..." (at least three characters, the drive colon at index 1)
    // and must not end in a backslash.
    EXPECT_GE(path.size(), 3u) << static_cast<int>(folder);
    EXPECT_EQ(path.substr(1, 2), ":\\") << path;
    EXPECT_NE(path.back(), '\\') << path;
  }
}

TEST(ShellLinks, ShortcutOnTheDesktopReadsBackThroughTheShell) {
  const std::string desktop = makeKnownFolders()->path(KnownFolder::Desktop);
  ASSERT_FALSE(desktop.empty());
  // Non-ASCII characters and a space in the directory exercise the UTF-8 to UTF-16 path through
  // createShortcut and back.
  const std::string gameDir = "C:\\游戏 目录\\星辰传奇";
  ShortcutRequest request;
  request.linkPath = desktop + "\\星辰传奇-" + uniqueSuffix() + ".lnk";
  request.target = gameDir + "\\Login.exe";
  // Embedded quotes must come back byte for byte, so the arguments string is stored verbatim.
  request.arguments = "-x \"a b\"";
  request.workingDirectory = gameDir;
  request.description = "星辰传奇";
  request.iconIndex = 0;
  ASSERT_TRUE(makeShellLinks()->createShortcut(request));
  // Writing the same linkPath twice must succeed rather than fail on the existing file.
  ASSERT_TRUE(makeShellLinks()->createShortcut(request));  // an existing one is replaced

  // COM must be initialised on this thread before CoCreateInstance; usable() reports whether that
  // worked.
  win32::ComScope com;
  ASSERT_TRUE(com.usable());
  win32::ComPtr<IShellLinkW> link;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IShellLinkW, link.put())));
  auto file = link.as<IPersistFile>(IID_IPersistFile);
  ASSERT_TRUE(file);
  ASSERT_TRUE(SUCCEEDED(file->Load(wide(request.linkPath).c_str(), STGM_READ)));
  wchar_t text[MAX_PATH * 2] = {};
  // SLGP_RAWPATH returns the path as stored, without environment-variable expansion, so it can be
  // compared with request.target directly.
  ASSERT_TRUE(SUCCEEDED(link->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH)));
  EXPECT_EQ(narrow(text), request.target);
  ASSERT_TRUE(SUCCEEDED(link->GetArguments(text, MAX_PATH * 2)));
  EXPECT_EQ(narrow(text), request.arguments);
  ASSERT_TRUE(SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH * 2)));
  EXPECT_EQ(narrow(text), request.workingDirectory);
  ASSERT_TRUE(SUCCEEDED(link->GetDescription(text, MAX_PATH * 2)));
  EXPECT_EQ(narrow(text), request.description);
  int icon = -1;
  // The icon location is expected to be the target executable itself, at index 0.
  ASSERT_TRUE(SUCCEEDED(link->GetIconLocation(text, MAX_PATH * 2, &icon)));
  EXPECT_EQ(narrow(text), request.target);
  EXPECT_EQ(icon, 0);
  EXPECT_TRUE(DeleteFileW(wide(request.linkPath).c_str()));

  // Its parent folder does not exist, so createShortcut must report failure.
  request.linkPath = desktop + "\\no such folder\\x.lnk";
  EXPECT_FALSE(makeShellLinks()->createShortcut(request));
}

// The picker's dialog: a visible dialog-class window of this process.
BOOL CALLBACK findPicker(HWND window, LPARAM param) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // A 16-character buffer suffices: a longer class name is truncated and then cannot equal the
  // compared name.
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
      std::wstring(className) == L"#32770") {
    *reinterpret_cast<HWND*>(param) = window;
    // Returning FALSE stops EnumWindows at the first match; TRUE keeps enumerating.
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK findTreeChild(HWND window, LPARAM param) {
  wchar_t className[32] = {};
  GetClassNameW(window, className, 32);
  // EnumChildWindows also visits grandchildren, so the tree is found even when nested inside the
  // dialog.
  if (std::wstring(className) != L"SysTreeView32") return TRUE;
  *reinterpret_cast<HWND*>(param) = window;
  return FALSE;
}

// The text of the picker's selected folder (the dialog runs in this process, so the item can be
// read directly), or empty while nothing is selected.
std::wstring selectedFolderName(HWND dialog) {
  HWND tree = nullptr;
  EnumChildWindows(dialog, findTreeChild, reinterpret_cast<LPARAM>(&tree));
  if (!tree) return {};
  wchar_t text[MAX_PATH] = {};
  TVITEMW item{};
  item.mask = TVIF_TEXT;
  // TVGN_CARET yields the selected item, or null when none is selected.
  item.hItem = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
  item.pszText = text;
  item.cchTextMax = MAX_PATH;
  if (!item.hItem || !SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
    return {};
  return text;
}

TEST(FolderBrowser, OkReturnsThePreselectedFolderAndCancelReturnsNothing) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = temp;
  // Strips a trailing backslash, so a temp path like "C:\T\" gives folder "C:\T" and leaf "T", the
  // name the picker's tree shows for it.
  if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  const std::wstring leaf = folder.substr(folder.find_last_of(L'\\') + 1);
  auto browser = makeFolderBrowser();
  struct Case {
    int button;
    bool chosen;
  } cases[] = {{IDOK, true}, {IDCANCEL, false}};
  for (const auto& c : cases) {
    // Answer the picker from outside, as a user would, once it shows the preselection (a
    // loaded machine may take a while to get there; after 10 s the press goes anyway and the
    // check below fails).
    std::atomic<bool> pressed{false};
    // Polls up to 1000 × 10 ms for the dialog and up to another 1000 × 10 ms for the preselection
    // before pressing.
    std::thread presser([&] {
      HWND dialog = nullptr;
      for (int i = 0; i < 1000 && !dialog; ++i) {
        EnumWindows(findPicker, reinterpret_cast<LPARAM>(&dialog));
        if (!dialog) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // With no dialog found, pressed stays false and the assertion after join reports it.
      if (!dialog) return;
      for (int i = 0; i < 1000 && _wcsicmp(selectedFolderName(dialog).c_str(), leaf.c_str()) != 0;
           ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Set before posting, so that after join the test thread sees that a press was sent.
      pressed = true;
      // Posted rather than sent: the dialog belongs to the test thread, whose modal loop inside
      // browse picks the command up.
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(c.button, BN_CLICKED), 0);
    });
    // Blocks on this thread until the dialog closes, starting at the temp folder.
    const auto chosen = browser->browse("请选择下载客户端的目录", narrow(folder), nullptr);
    presser.join();
    ASSERT_TRUE(pressed);
    if (c.chosen) {
      ASSERT_TRUE(chosen);
      EXPECT_EQ(base::toLowerAscii(*chosen), base::toLowerAscii(narrow(folder)));
    } else {
      EXPECT_FALSE(chosen);
    }
  }
}

}  // namespace
}  // namespace platform
