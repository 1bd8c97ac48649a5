// The Windows system services against the real API (run under Wine). The event loop's contract
// is checked by the portable EventLoop tests, which run here on the message loop too.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "application/startup.h"
#include "base/text.h"
#include "platform/factory.h"

namespace platform {
namespace {

std::wstring wide(const std::string& utf8) {
  const std::u16string w = base::utf8ToUtf16(utf8);
  return {w.begin(), w.end()};
}

std::string narrow(const std::wstring& text) {
  return base::utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

// The process id plus the tick count keeps registry keys, lock names and file names apart from
// those of other runs.
std::string uniqueSuffix() {
  return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
}

// --- registry --------------------------------------------------------------------------------

class RegistryTest : public ::testing::TestWithParam<RegistryRoot> {
 protected:
  // Each test gets its own subkey, with a Chinese name, under the root that the parameter selects.
  void SetUp() override { m_keyPath = "Software\\OrrinLauncherTests\\注册表-" + uniqueSuffix(); }
  // RegDeleteTreeW removes the key with its values and subkeys, so nothing stays behind even when
  // a test stops midway.
  void TearDown() override { RegDeleteTreeW(rootKey(), wide(m_keyPath).c_str()); }

  HKEY rootKey() const {
    return GetParam() == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  }

  // Stores a value the way another program might, bypassing the code under test.
  void setRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    // Creates the key if it is missing. An ASSERT here returns only from this helper, not from the
    // test.
    ASSERT_EQ(RegCreateKeyExW(rootKey(), wide(m_keyPath).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  std::string m_keyPath;
};

TEST_P(RegistryTest, ChineseNamesAndDataRoundTrip) {
  auto registry = makeRegistry();
  const RegistryRoot root = GetParam();
  ASSERT_TRUE(registry->writeString(root, m_keyPath, "游戏目录", "C:\\游戏\\星辰传奇\\"));
  // An empty value name addresses the key's default value.
  ASSERT_TRUE(registry->writeString(root, m_keyPath, "", "默认值"));
  EXPECT_EQ(registry->readString(root, m_keyPath, "游戏目录"), "C:\\游戏\\星辰传奇\\");
  // A leading backslash on the key path must reach the same key.
  EXPECT_EQ(registry->readString(root, "\\" + m_keyPath, "游戏目录"), "C:\\游戏\\星辰传奇\\");
  EXPECT_EQ(registry->readString(root, m_keyPath, ""), "默认值");
  // An empty string is a stored value, which reads back as "" and not as absent.
  ASSERT_TRUE(registry->writeString(root, m_keyPath, "游戏目录", ""));
  EXPECT_EQ(registry->readString(root, m_keyPath, "游戏目录"), "");
  // A missing value and a missing key both read as absent.
  EXPECT_FALSE(registry->readString(root, m_keyPath, "missing"));
  EXPECT_FALSE(registry->readString(root, m_keyPath + "\\missing", "游戏目录"));
}

TEST_P(RegistryTest, ValuesStoredByOtherProgramsReadSafely) {
  auto registry = makeRegistry();
  const RegistryRoot root = GetParam();
  // This string has no terminating null, so the reader must stop at the stored size.
  const wchar_t unterminated[] = {L'a', L'b', L'c'};
  setRaw(L"unterminated", REG_SZ, unterminated, sizeof unterminated);
  // sizeof covers both parts and the final null. The reader stops at the first null.
  const wchar_t embedded[] = L"first\0second";
  setRaw(L"embedded", REG_SZ, embedded, sizeof embedded);
  // Five bytes are stored: two wide characters and one stray byte, which the reader drops.
  setRaw(L"odd", REG_SZ, L"xy", 5);  // "xy" plus half a code unit
  const wchar_t expand[] = L"%TEMP%\\x";
  // A REG_EXPAND_SZ value reads as a string, with its variables left as written.
  setRaw(L"expand", REG_EXPAND_SZ, expand, sizeof expand);
  const DWORD number = 7;
  // A DWORD is not string data, so reading it as a string gives nothing.
  setRaw(L"number", REG_DWORD, &number, sizeof number);

  EXPECT_EQ(registry->readString(root, m_keyPath, "unterminated"), "abc");
  EXPECT_EQ(registry->readString(root, m_keyPath, "embedded"), "first");
  EXPECT_EQ(registry->readString(root, m_keyPath, "odd"), "xy");
  EXPECT_EQ(registry->readString(root, m_keyPath, "expand"), "%TEMP%\\x");  // not expanded
  EXPECT_FALSE(registry->readString(root, m_keyPath, "number"));
}

TEST_P(RegistryTest, IntegersAndBinaryValuesRoundTripAsTheirRegistryTypes) {
  auto registry = makeRegistry();
  const RegistryRoot root = GetParam();
  // The zero bytes at the start and end, and 0x7F next to 0x80, would show if the data were
  // treated as text or sign-extended.
  const std::uint8_t bytes[] = {0x00, 0xFF, 0x7F, 0x80, 0x00};
  // The top bit is set, so a signed or truncated round trip would show up.
  ASSERT_TRUE(registry->writeInteger(root, m_keyPath, "次数", 0xFFFFFFFEu));
  ASSERT_TRUE(registry->writeBinary(root, m_keyPath, "数据", bytes));
  // A zero-length binary value must read back as present and empty.
  ASSERT_TRUE(registry->writeBinary(root, m_keyPath, "empty", {}));
  EXPECT_EQ(registry->readInteger(root, m_keyPath, "次数"), 0xFFFFFFFEu);
  EXPECT_EQ(registry->readBinary(root, m_keyPath, "数据"),
            std::vector<std::uint8_t>(std::begin(bytes), std::end(bytes)));
  EXPECT_EQ(registry->readBinary(root, m_keyPath, "empty"), std::vector<std::uint8_t>());

  // What another program reads: the registry's own types.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(rootKey(), wide(m_keyPath).c_str(), 0, KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(key, L"\x6B21\x6570", nullptr, &type,
                             reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_DWORD));
  EXPECT_EQ(value, 0xFFFFFFFEu);
  // A null data pointer with size 0 asks only for the type and the stored size.
  size = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"\x6570\x636E", nullptr, &type, nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_BINARY));
  EXPECT_EQ(size, sizeof bytes);
  RegCloseKey(key);

  // Values of other types or sizes are not integers or binary data.
  const std::uint64_t qword = 5;
  // A QWORD, a two-byte binary value and a DWORD of only two bytes are each rejected by
  // readInteger, which needs both the DWORD type and a four-byte size.
  setRaw(L"qword", REG_QWORD, &qword, sizeof qword);
  setRaw(L"short", REG_BINARY, "\x01\x02", 2);
  setRaw(L"shortDword", REG_DWORD, "\x01\x02", 2);
  EXPECT_FALSE(registry->readInteger(root, m_keyPath, "qword"));
  EXPECT_FALSE(registry->readInteger(root, m_keyPath, "short"));
  EXPECT_FALSE(registry->readInteger(root, m_keyPath, "shortDword"));
  // A DWORD is neither binary data nor a string.
  EXPECT_FALSE(registry->readBinary(root, m_keyPath, "次数"));
  EXPECT_FALSE(registry->readString(root, m_keyPath, "次数"));
  EXPECT_FALSE(registry->readInteger(root, m_keyPath, "missing"));
  EXPECT_FALSE(registry->readBinary(root, m_keyPath + "\\missing", "数据"));
}

INSTANTIATE_TEST_SUITE_P(BothRoots, RegistryTest,
                         ::testing::Values(RegistryRoot::CurrentUser, RegistryRoot::LocalMachine),
                         [](const auto& info) {
                           // Names each instance after its root, so results read, for example,
                           // BothRoots/RegistryTest.ChineseNamesAndDataRoundTrip/LocalMachine.
                           return info.param == RegistryRoot::CurrentUser ? "CurrentUser"
                                                                          : "LocalMachine";
                         });

// --- single instance -------------------------------------------------------------------------

constexpr wchar_t kChildLockVariable[] = L"ORRIN_TEST_CHILD_LOCK";
// These differ from the -1 and -2 that childSeesLock returns when the child can't start or doesn't
// finish.
constexpr int kChildSawLock = 10;
constexpr int kChildSawNoLock = 20;

// Runs in the second process only: reports through its exit code whether the lock named by
// the parent is held.
TEST(SingleInstanceChild, ReportsWhetherTheLockIsHeld) {
  wchar_t name[512] = {};
  // A length of 0 means the variable is unset, as in an ordinary run, so the test skips. 512 or
  // more means the name didn't fit.
  const DWORD length = GetEnvironmentVariableW(kChildLockVariable, name, 512);
  if (length == 0 || length >= 512) GTEST_SKIP() << "only run as the child of SingleInstance tests";
  // The child only asks about the lock and never holds it, so it can't change what it reports.
  const bool held = makeSingleInstance()->isHeldElsewhere(narrow(std::wstring(name, length)));
  // ExitProcess skips the usual shutdown, so output is flushed by hand first.
  std::fflush(stdout);
  // Exits at once with the answer, before the test framework can set an exit code of its own.
  ExitProcess(held ? kChildSawLock : kChildSawNoLock);
}

// Starts this test program again as the child above and returns its exit code.
int childSeesLock(const std::string& lockName) {
  wchar_t exe[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH * 4);
  // The filter makes the child run only the reporting test.
  std::wstring commandLine =
      L"\"" + std::wstring(exe) + L"\" --gtest_filter=SingleInstanceChild.ReportsWhetherTheLockIsHeld";
  // The child copies the environment when it is created, so the variable is set just for the
  // launch and cleared at 599.
  SetEnvironmentVariableW(kChildLockVariable, wide(lockName).c_str());
  // The child's own test report would only clutter this one's.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  // The handle is made inheritable, and the TRUE passed to CreateProcessW lets the child use it as
  // its output.
  HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // If NUL can't be opened, the child keeps this process's standard handles.
  if (nul != INVALID_HANDLE_VALUE) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = nul;
  }
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(exe, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  SetEnvironmentVariableW(kChildLockVariable, nullptr);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) return -1;
  DWORD code = 0;
  // Waits at most 60 s. On timeout it kills the child and returns -2, so the test fails instead of
  // hanging.
  if (WaitForSingleObject(process.hProcess, 60'000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 99);
    code = DWORD(-2);
  } else {
    GetExitCodeProcess(process.hProcess, &code);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

TEST(SingleInstance, SecondProcessSeesTheLockOnlyWhileHeld) {
  const std::string name = application::SingleInstanceName("星辰传奇-" + uniqueSuffix());
  // Before anyone holds the lock, the child must see it free.
  EXPECT_EQ(childSeesLock(name), kChildSawNoLock);
  {
    auto instances = makeSingleInstance();
    // The holder itself doesn't count as elsewhere, even before holding.
    EXPECT_FALSE(instances->isHeldElsewhere(name));
    ASSERT_TRUE(instances->hold(name));
    EXPECT_EQ(childSeesLock(name), kChildSawLock);
    // The lock belongs to one name, so a different name stays free.
    EXPECT_EQ(childSeesLock(name + "-other"), kChildSawNoLock);
  }
  // instances is destroyed at the end of the block above, and the lock goes with it.
  EXPECT_EQ(childSeesLock(name), kChildSawNoLock);  // released with its holder
}

class RaiseTest : public ::testing::Test {
 protected:
  // The windows only need to exist, so default handling is enough.
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
  }

  void SetUp() override {
    // The two class names share a prefix, so the test can tell exact class matching from prefix
    // matching.
    for (const wchar_t* name : {kClass, kSimilarClass}) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = windowProc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = name;
      RegisterClassExW(&wc);
    }
  }

  void TearDown() override {
    // Windows are destroyed before their classes are unregistered.
    for (HWND window : m_windows) DestroyWindow(window);
    UnregisterClassW(kClass, GetModuleHandleW(nullptr));
    UnregisterClassW(kSimilarClass, GetModuleHandleW(nullptr));
  }

  // Every window gets the same position and size. Each is kept for TearDown.
  HWND create(const wchar_t* windowClass, const wchar_t* title, int showCommand) {
    HWND window = CreateWindowExW(0, windowClass, title, WS_OVERLAPPEDWINDOW, 100, 120, 300, 200,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window) {
      m_windows.push_back(window);
      ShowWindow(window, showCommand);
    }
    return window;
  }

  static constexpr wchar_t kClass[] = L"OrrinRaiseTestSplash";
  static constexpr wchar_t kSimilarClass[] = L"OrrinRaiseTestSplash2";
  std::vector<HWND> m_windows;
};

TEST_F(RaiseTest, EveryWindowOfExactlyThatClassIsShownAndNotLeftTopMost) {
  // Creates one hidden and one minimized window of the target class, and one hidden window of the
  // similar class that must stay hidden.
  HWND hidden = create(kClass, L"星辰传奇", SW_HIDE);
  HWND minimized = create(kClass, L"另一个", SW_SHOWMINNOACTIVE);
  HWND similar = create(kSimilarClass, L"other", SW_HIDE);
  ASSERT_TRUE(hidden && minimized && similar);
  RECT before{};
  GetWindowRect(hidden, &before);

  // narrow turns the class name into the UTF-8 that the interface takes.
  makeSingleInstance()->raiseWindowsOfClass(narrow(kClass));

  for (HWND window : {hidden, minimized}) {
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_FALSE(IsIconic(window));
    EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  }
  RECT after{};
  GetWindowRect(hidden, &after);
  // Only the show state may change.
  EXPECT_TRUE(EqualRect(&before, &after));  // neither moved nor resized
  EXPECT_FALSE(IsWindowVisible(similar));
}

// --- display ---------------------------------------------------------------------------------

TEST(Display, ModesOfTheVirtualDesktopAt32Bits) {
  auto display = makeDisplay();
  EXPECT_FALSE(display->modes().empty());
  EXPECT_EQ(display->currentBitsPerPixel(), 32);
  EXPECT_GT(display->pixelsPerInchX(), 0);

  // Modes come back as "WxH" text, and the current screen size must be among them.
  const auto sizes = application::ListDisplayModes(*display);
  ASSERT_FALSE(sizes.empty());
  const std::string current =
      std::to_string(display->screenWidth()) + "x" + std::to_string(display->screenHeight());
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), current), sizes.end()) << current;

  // Asking for the depth the display already has is accepted (and changes nothing).
  EXPECT_EQ(display->changeBitsPerPixel(32), 0);
  EXPECT_EQ(display->currentBitsPerPixel(), 32);
}

// --- message boxes ---------------------------------------------------------------------------

TEST(MessageBoxes, ShowsTheCaptionAndReturnsTheButtonPressed) {
  struct Case {
    MessageButtons buttons;
    int press;
    MessageResult expected;
  } cases[] = {
      {MessageButtons::YesNo, IDYES, MessageResult::Yes},
      {MessageButtons::YesNo, IDNO, MessageResult::No},
      {MessageButtons::OkCancel, IDCANCEL, MessageResult::Cancel},
      {MessageButtons::Ok, IDOK, MessageResult::Ok},
  };
  const std::wstring caption = L"提示-" + wide(uniqueSuffix());
  for (const auto& c : cases) {
    std::atomic<bool> found{false};
    // Polls for up to 1000 × 10 ms for a dialog with this run's unique caption. It clicks the
    // case's button by posting WM_COMMAND with BN_CLICKED.
    std::thread presser([&] {
      // The box is modal on this thread; press its button from outside, as a user would.
      for (int i = 0; i < 1000 && !found; ++i) {
        // "#32770" is the standard dialog class that message boxes use.
        if (HWND box = FindWindowW(L"#32770", caption.c_str())) {
          found = true;
          PostMessageW(box, WM_COMMAND, MAKEWPARAM(c.press, BN_CLICKED), 0);
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    });
    const MessageResult result = makeMessageBoxes()->show("关闭登陆器吗？", narrow(caption),
                                                          c.buttons, MessageIcon::Question);
    // show returns only once the box closes. found shows that the click came from the presser.
    presser.join();
    EXPECT_TRUE(found);
    EXPECT_EQ(result, c.expected);
  }
}

// --- shell and files -------------------------------------------------------------------------

TEST(Shell, OpeningAnAddressReturnsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(makeShell()->openUrl("http://127.0.0.1:9/orrin-launcher-test"));
  // The bound is generous: it only shows that the call didn't wait on the unreachable address.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(Shell, PathsOfTheProcess) {
  auto shell = makeShell();
  const std::string temp = shell->temporaryDirectory();
  ASSERT_FALSE(temp.empty());
  // Paths below are formed by appending names straight onto this trailing backslash.
  EXPECT_EQ(temp.back(), '\\');
  const DWORD attributes = GetFileAttributesW(wide(temp).c_str());
  EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
  // A tilde would mean the short 8.3 form of the path.
  EXPECT_EQ(temp.find('~'), std::string::npos) << "short form: " << temp;

  const std::string exe = shell->executablePath();
  ASSERT_GE(exe.size(), 15u);
  // Fifteen is the length of "win32_tests.exe", compared without regard to case.
  EXPECT_EQ(base::toLowerAscii(exe.substr(exe.size() - 15)), "win32_tests.exe") << exe;
}

TEST(Shell, CurrentDirectoryWithChineseNameRoundTrips) {
  auto shell = makeShell();
  // Saved so the directory can be restored at the end, for the tests that run after this one.
  const std::string previous = shell->currentDirectory();
  ASSERT_FALSE(previous.empty());
  const std::string dir = shell->temporaryDirectory() + "当前目录-" + uniqueSuffix();
  ASSERT_TRUE(CreateDirectoryW(wide(dir).c_str(), nullptr));
  // The path is given with a trailing backslash, and currentDirectory returns it without one.
  EXPECT_TRUE(shell->setCurrentDirectory(dir + "\\"));
  EXPECT_EQ(shell->currentDirectory(), dir);
  // A failed change leaves the current directory where it was.
  EXPECT_FALSE(shell->setCurrentDirectory(dir + "\\missing"));
  EXPECT_EQ(shell->currentDirectory(), dir);
  EXPECT_TRUE(shell->setCurrentDirectory(previous));
  // Removed only after switching back, since a process's current directory can't be removed.
  RemoveDirectoryW(wide(dir).c_str());
}

TEST(AtomicReplace, ReplacesAnExistingTargetInOneStep) {
  const std::string dir = makeShell()->temporaryDirectory();
  const std::string source = dir + "新文件-" + uniqueSuffix() + ".tmp";
  const std::string target = dir + "目标-" + uniqueSuffix() + ".txt";
  // CREATE_ALWAYS truncates an existing file. The ASSERT returns from this lambda only.
  auto write = [](const std::string& path, const std::string& text) {
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(file);
  };
  auto read = [](const std::string& path) {
    std::ifstream in(wide(path).c_str(), std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  };
  // The old contents are longer than the new, so any old bytes left behind would show in the read
  // below.
  write(target, "old contents, longer than the new ones");
  write(source, "new");
  EXPECT_TRUE(replaceFile(source, target));
  EXPECT_EQ(read(target), "new");
  // The source must be gone afterwards: the file is moved, not copied.
  EXPECT_EQ(GetFileAttributesW(wide(source).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(replaceFile(source, target));  // the source is gone now
  EXPECT_EQ(read(target), "new");
  DeleteFileW(wide(target).c_str());
}

}  // namespace
}  // namespace platform
