// Windows implementations of the launcher's system services. Texts cross the API as UTF-16
// ("W" functions only), so Chinese titles, paths and registry values survive whatever the
// system's ANSI code page is.

#include <windows.h>
#include <shellapi.h>

#include <map>
#include <memory>
#include <vector>

#include "base/text.h"
#include "platform/factory.h"
#include "platform/win32/message_box_win32.h"
#include "platform/win32/scoped_handles_win32.h"
#include "platform/win32/wide_text_win32.h"

namespace platform {

namespace {


std::string narrow(const wchar_t* text, std::size_t length) {
  return win32::narrow(std::wstring_view(text, length));
}

std::string narrow(const std::wstring& text) { return win32::narrow(text); }

using win32::UniqueHandle;
using win32::UniqueKey;
using win32::WindowDc;

// --- message boxes ---------------------------------------------------------------------------

class Win32MessageBoxes final : public MessageBoxes {
 public:
  MessageResult show(const std::string& text, const std::string& caption, MessageButtons buttons,
                     MessageIcon icon) override {
    // Owned by the active window of this thread, so the box is modal to the launcher's window.
    return win32::showMessageBox(GetActiveWindow(), text, caption, buttons, icon);
  }
};

// --- registry --------------------------------------------------------------------------------

// Far above any path or setting the launcher stores; a larger value is not one of ours.
constexpr DWORD kMaxValueBytes = 1u << 20;

HKEY rootKey(RegistryRoot root) {
  return root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

std::wstring keyPathW(const std::string& keyPath) {
  std::size_t start = 0;
  while (start < keyPath.size() && keyPath[start] == '\\') ++start;
  return win32::widen(keyPath.substr(start));
}

class Win32Registry final : public Registry {
 public:
  std::optional<std::string> readString(RegistryRoot root, const std::string& keyPath,
                                        const std::string& valueName) override {
    UniqueKey key;
    if (RegOpenKeyExW(rootKey(root), keyPathW(keyPath).c_str(), 0, KEY_QUERY_VALUE, key.out()) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    const std::wstring name = win32::widen(valueName);
    // The value may grow between asking its size and reading it: ask again a few times.
    for (int attempt = 0; attempt < 4; ++attempt) {
      DWORD type = 0;
      DWORD size = 0;
      if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) !=
              ERROR_SUCCESS ||
          (type != REG_SZ && type != REG_EXPAND_SZ) || size > kMaxValueBytes) {
        return std::nullopt;
      }
      // Rounded up (another program may store an odd byte count), plus one spare unit:
      // stored strings need not end with a terminator.
      std::vector<wchar_t> buffer((size + sizeof(wchar_t) - 1) / sizeof(wchar_t) + 1, L'\0');
      DWORD got = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
      const LONG result = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type,
                                           reinterpret_cast<BYTE*>(buffer.data()), &got);
      if (result == ERROR_MORE_DATA) continue;
      if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
      }
      // The text ends at its first terminator; an odd trailing byte is not a character.
      std::size_t length = 0;
      const std::size_t units = got / sizeof(wchar_t);
      while (length < units && buffer[length] != L'\0') ++length;
      return narrow(buffer.data(), length);
    }
    return std::nullopt;
  }

  bool writeString(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                   const std::string& value) override {
    UniqueKey key;
    if (RegCreateKeyExW(rootKey(root), keyPathW(keyPath).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.out(),
                        nullptr) != ERROR_SUCCESS) {
      return false;
    }
    const std::wstring data = win32::widen(value);
    const std::size_t bytes = (data.size() + 1) * sizeof(wchar_t);
    if (bytes > kMaxValueBytes) return false;
    return RegSetValueExW(key.get(), win32::widen(valueName).c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>(bytes)) == ERROR_SUCCESS;
  }

  std::optional<std::uint32_t> readInteger(RegistryRoot root, const std::string& keyPath,
                                           const std::string& valueName) override {
    UniqueKey key;
    if (RegOpenKeyExW(rootKey(root), keyPathW(keyPath).c_str(), 0, KEY_QUERY_VALUE, key.out()) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExW(key.get(), win32::widen(valueName).c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value) {
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
  }

  bool writeInteger(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                    std::uint32_t value) override {
    const DWORD data = value;
    return setValue(root, keyPath, valueName, REG_DWORD, &data, sizeof data);
  }

  std::optional<std::vector<std::uint8_t>> readBinary(RegistryRoot root, const std::string& keyPath,
                                                      const std::string& valueName) override {
    UniqueKey key;
    if (RegOpenKeyExW(rootKey(root), keyPathW(keyPath).c_str(), 0, KEY_QUERY_VALUE, key.out()) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    const std::wstring name = win32::widen(valueName);
    // The value may grow between asking its size and reading it: ask again a few times.
    for (int attempt = 0; attempt < 4; ++attempt) {
      DWORD type = 0;
      DWORD size = 0;
      if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) !=
              ERROR_SUCCESS ||
          type != REG_BINARY || size > kMaxValueBytes) {
        return std::nullopt;
      }
      std::vector<std::uint8_t> bytes(size);
      DWORD got = size;
      const LONG result = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type,
                                           bytes.empty() ? nullptr : bytes.data(), &got);
      if (result == ERROR_MORE_DATA) continue;
      if (result != ERROR_SUCCESS || type != REG_BINARY) return std::nullopt;
      bytes.resize(got);
      return bytes;
    }
    return std::nullopt;
  }

  bool writeBinary(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                   std::span<const std::uint8_t> value) override {
    if (value.size() > kMaxValueBytes) return false;
    return setValue(root, keyPath, valueName, REG_BINARY, value.data(),
                    static_cast<DWORD>(value.size()));
  }

 private:
  static bool setValue(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                       DWORD type, const void* data, DWORD size) {
    UniqueKey key;
    if (RegCreateKeyExW(rootKey(root), keyPathW(keyPath).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.out(),
                        nullptr) != ERROR_SUCCESS) {
      return false;
    }
    return RegSetValueExW(key.get(), win32::widen(valueName).c_str(), 0, type,
                          static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
  }
};

// --- single instance -------------------------------------------------------------------------

struct RaiseRequest {
  std::wstring windowClass;
};

BOOL CALLBACK raiseIfClassMatches(HWND window, LPARAM param) {
  const auto* request = reinterpret_cast<const RaiseRequest*>(param);
  wchar_t className[257] = {};  // class names have at most 256 characters
  const int length = GetClassNameW(window, className, 257);
  if (length > 0 && request->windowClass.compare(0, std::wstring::npos, className,
                                                 static_cast<std::size_t>(length)) == 0) {
    ShowWindow(window, SW_SHOWNORMAL);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(window);
  }
  return TRUE;  // every running launcher is raised, not just the first one found
}

class MutexSingleInstance final : public SingleInstance {
 public:
  bool isHeldElsewhere(const std::string& name) override {
    UniqueHandle mutex(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, win32::widen(name).c_str()));
    if (mutex.get()) return true;
    // A launcher running under another account or integrity level owns a mutex this process
    // may not open: it exists all the same.
    return GetLastError() == ERROR_ACCESS_DENIED;
  }

  bool hold(const std::string& name) override {
    if (m_held.count(name) != 0) return true;
    // Not owned: only its existence matters, and it ends with the last handle to it.
    UniqueHandle mutex(CreateMutexW(nullptr, FALSE, win32::widen(name).c_str()));
    if (!mutex) return false;
    m_held.emplace(name, std::move(mutex));
    return true;
  }

  void raiseWindowsOfClass(const std::string& windowClass) override {
    RaiseRequest request{win32::widen(windowClass)};
    EnumWindows(raiseIfClassMatches, reinterpret_cast<LPARAM>(&request));
  }

 private:
  std::map<std::string, UniqueHandle> m_held;
};

// --- display ---------------------------------------------------------------------------------

// Upper bounds that only a broken driver would reach; they keep enumeration loops finite.
constexpr DWORD kMaxDisplayDevices = 64;
constexpr DWORD kMaxDisplayModes = 4096;

class Win32Display final : public Display {
 public:
  std::vector<DisplayMode> modes() override {
    const std::wstring device = primaryDevice();
    std::vector<DisplayMode> result;
    for (DWORD i = 0; i < kMaxDisplayModes; ++i) {
      DEVMODEW mode{};
      mode.dmSize = sizeof mode;
      if (!EnumDisplaySettingsW(deviceOrNull(device), i, &mode)) break;
      result.push_back({static_cast<int>(mode.dmPelsWidth), static_cast<int>(mode.dmPelsHeight),
                        static_cast<int>(mode.dmBitsPerPel),
                        static_cast<int>(mode.dmDisplayFrequency)});
    }
    return result;
  }

  int currentBitsPerPixel() override {
    const std::wstring device = primaryDevice();
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsW(deviceOrNull(device), ENUM_CURRENT_SETTINGS, &mode)) return 0;
    return static_cast<int>(mode.dmBitsPerPel);
  }

  long changeBitsPerPixel(int bitsPerPixel) override {
    const std::wstring device = primaryDevice();
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    // Naming the current size too keeps the request a pure depth change; some drivers (and
    // Wine) refuse a request that names the depth alone.
    if (EnumDisplaySettingsW(deviceOrNull(device), ENUM_CURRENT_SETTINGS, &mode)) {
      mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    } else {
      mode = DEVMODEW{};
      mode.dmSize = sizeof mode;
      mode.dmFields = DM_BITSPERPEL;
    }
    mode.dmBitsPerPel = static_cast<DWORD>(bitsPerPixel);
    // No CDS_UPDATEREGISTRY: the change lasts only while this session runs.
    return ChangeDisplaySettingsExW(deviceOrNull(device), &mode, nullptr, 0, nullptr);
  }

  int screenWidth() override { return GetSystemMetrics(SM_CXSCREEN); }
  int screenHeight() override { return GetSystemMetrics(SM_CYSCREEN); }

  int pixelsPerInchX() override {
    WindowDc dc;
    return dc.get() ? GetDeviceCaps(dc.get(), LOGPIXELSX) : 96;
  }

 private:
  // The last device flagged as primary; empty when none is (then the calling thread's
  // current device is used).
  static std::wstring primaryDevice() {
    std::wstring primary;
    for (DWORD i = 0; i < kMaxDisplayDevices; ++i) {
      DISPLAY_DEVICEW device{};
      device.cb = sizeof device;
      if (!EnumDisplayDevicesW(nullptr, i, &device, 0)) break;
      if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) primary = device.DeviceName;
    }
    return primary;
  }

  static const wchar_t* deviceOrNull(const std::wstring& device) {
    return device.empty() ? nullptr : device.c_str();
  }
};

// --- shell -----------------------------------------------------------------------------------

// Paths longer than this do not exist on Windows (the extended-length limit).
constexpr DWORD kMaxPathUnits = 32768;

class Win32Shell final : public Shell {
 public:
  bool openUrl(const std::string& url) override {
    const HINSTANCE result =
        ShellExecuteW(nullptr, L"open", win32::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;  // smaller values are error codes
  }

  std::string temporaryDirectory() override {
    std::wstring path = queryPath([](DWORD size, wchar_t* buffer) {
      return GetTempPathW(size, buffer);
    });
    if (path.empty()) return {};
    // The system may hand out the short (8.3) form, e.g. for a user name with Chinese
    // characters; the long form is what the launcher shows and compares.
    const std::wstring shortPath = path;
    std::wstring longPath = queryPath([&](DWORD size, wchar_t* buffer) {
      return GetLongPathNameW(shortPath.c_str(), buffer, size);
    });
    if (!longPath.empty()) path = std::move(longPath);
    if (path.back() != L'\\') path += L'\\';
    return narrow(path);
  }

  std::string executablePath() override {
    for (DWORD size = MAX_PATH; size <= kMaxPathUnits; size *= 2) {
      std::vector<wchar_t> buffer(size);
      const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
      if (length == 0) return {};
      if (length < size) return narrow(buffer.data(), length);  // else truncated: grow
    }
    return {};
  }

  std::string currentDirectory() override {
    return narrow(queryPath([](DWORD size, wchar_t* buffer) {
      return GetCurrentDirectoryW(size, buffer);
    }));
  }

  bool setCurrentDirectory(const std::string& path) override {
    return !path.empty() && SetCurrentDirectoryW(win32::widen(path).c_str()) != 0;
  }

 private:
  // For the functions that return the needed size (with terminator) when the buffer is too
  // small and the length (without) when it fits.
  template <typename Query>
  static std::wstring queryPath(Query query) {
    DWORD size = MAX_PATH + 1;
    for (int attempt = 0; attempt < 4; ++attempt) {
      std::vector<wchar_t> buffer(size, L'\0');
      const DWORD length = query(size, buffer.data());
      if (length == 0) return {};
      if (length < size) return std::wstring(buffer.data(), length);
      if (length > kMaxPathUnits) return {};
      size = length + 1;
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<MessageBoxes> makeMessageBoxes() { return std::make_unique<Win32MessageBoxes>(); }
std::unique_ptr<Registry> makeRegistry() { return std::make_unique<Win32Registry>(); }
std::unique_ptr<SingleInstance> makeSingleInstance() {
  return std::make_unique<MutexSingleInstance>();
}
std::unique_ptr<Display> makeDisplay() { return std::make_unique<Win32Display>(); }
std::unique_ptr<Shell> makeShell() { return std::make_unique<Win32Shell>(); }

}  // namespace platform
