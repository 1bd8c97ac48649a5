// Known folders, desktop shortcuts and the folder picker through the Windows shell. The shell's
// objects need COM on the calling thread; each call brings it up for its own duration (a thread
// that already has it keeps its own apartment).

#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>
#include <shobjidl.h>

#include <vector>

#include "platform/factory.h"
#include "platform/shell_services.h"
#include "platform/win32/scoped_handles_win32.h"
#include "platform/win32/wide_text_win32.h"

namespace platform {

namespace {

using win32::ComPtr;
using win32::ComScope;
using win32::CoTaskMemory;

// --- known folders ---------------------------------------------------------------------------

const KNOWNFOLDERID& folderId(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::Desktop: return FOLDERID_Desktop;
    case KnownFolder::ApplicationData: return FOLDERID_RoamingAppData;
    case KnownFolder::LocalApplicationData: return FOLDERID_LocalAppData;
    case KnownFolder::CommonApplicationData: return FOLDERID_ProgramData;
    case KnownFolder::ProgramFiles: return FOLDERID_ProgramFiles;
    case KnownFolder::Documents: return FOLDERID_Documents;
  }
  return FOLDERID_Desktop;
}

class Win32KnownFolders final : public KnownFolders {
 public:
  std::string path(KnownFolder folder) override {
    CoTaskMemory<wchar_t> path;
    if (FAILED(SHGetKnownFolderPath(folderId(folder), KF_FLAG_DEFAULT, nullptr, path.out())) ||
        !path.get()) {
      return {};
    }
    std::wstring text = path.get();
    while (text.size() > 3 && text.back() == L'\\') text.pop_back();
    return win32::narrow(text);
  }
};

// --- shortcuts -------------------------------------------------------------------------------

class Win32ShellLinks final : public ShellLinks {
 public:
  bool createShortcut(const ShortcutRequest& request) override {
    if (request.linkPath.empty() || request.target.empty()) return false;
    ComScope com;
    if (!com.usable()) return false;
    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.put()))) {
      return false;
    }
    const std::wstring icon =
        win32::widen(request.iconPath.empty() ? request.target : request.iconPath);
    if (FAILED(link->SetPath(win32::widen(request.target).c_str())) ||
        FAILED(link->SetArguments(win32::widen(request.arguments).c_str())) ||
        FAILED(link->SetWorkingDirectory(win32::widen(request.workingDirectory).c_str())) ||
        FAILED(link->SetDescription(win32::widen(request.description).c_str())) ||
        FAILED(link->SetIconLocation(icon.c_str(), request.iconIndex))) {
      return false;
    }
    ComPtr<IPersistFile> file = link.as<IPersistFile>(IID_IPersistFile);
    return file && SUCCEEDED(file->Save(win32::widen(request.linkPath).c_str(), TRUE));
  }
};

// --- folder picker ---------------------------------------------------------------------------

// The picker is modal to its owner only; the launcher's other windows are switched off while it
// is up, so nothing else can be clicked behind it.
struct DisabledWindows {
  HWND keep = nullptr;
  std::vector<HWND> windows;

  static BOOL CALLBACK disableOne(HWND window, LPARAM param) {
    auto* self = reinterpret_cast<DisabledWindows*>(param);
    if (window != self->keep && IsWindowVisible(window) && IsWindowEnabled(window)) {
      EnableWindow(window, FALSE);
      self->windows.push_back(window);
    }
    return TRUE;
  }

  explicit DisabledWindows(HWND owner) : keep(owner) {
    EnumThreadWindows(GetCurrentThreadId(), disableOne, reinterpret_cast<LPARAM>(this));
  }
  ~DisabledWindows() {
    for (HWND window : windows) {
      if (IsWindow(window)) EnableWindow(window, TRUE);
    }
  }
  DisabledWindows(const DisabledWindows&) = delete;
  DisabledWindows& operator=(const DisabledWindows&) = delete;
};

// data is the path of the folder to show first. Selecting it twice is deliberate: the first
// time a fresh Wine prefix shows the picker, its walk down the tree stops short of the folder
// and leaves the desktop selected, and the second walk arrives. A selection already in place
// makes the second one a no-op, so Windows sees no difference.
int CALLBACK preselect(HWND dialog, UINT message, LPARAM, LPARAM data) {
  if (message == BFFM_INITIALIZED && data) {
    for (int walk = 0; walk < 2; ++walk) SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, data);
  }
  return 0;
}

class Win32FolderBrowser final : public FolderBrowser {
 public:
  std::optional<std::string> browse(const std::string& title, const std::string& initialPath,
                                    void* ownerWindow) override {
    ComScope com;
    if (!com.usable()) return std::nullopt;
    std::wstring initial = win32::widen(initialPath);
    const DWORD attributes = initial.empty() ? INVALID_FILE_ATTRIBUTES
                                             : GetFileAttributesW(initial.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      initial.clear();
    }
    const std::wstring wideTitle = win32::widen(title);
    HWND owner = static_cast<HWND>(ownerWindow);
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.lpszTitle = wideTitle.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    info.lpfn = preselect;
    info.lParam = initial.empty() ? 0 : reinterpret_cast<LPARAM>(initial.c_str());

    CoTaskMemory<ITEMIDLIST> chosen;
    {
      DisabledWindows disabled(owner);
      chosen.adopt(SHBrowseForFolderW(&info));
    }
    if (!chosen.get()) return std::nullopt;
    // Paths may exceed MAX_PATH; the Ex form takes the buffer size.
    std::vector<wchar_t> path(32768, L'\0');
    if (!SHGetPathFromIDListEx(chosen.get(), path.data(), static_cast<DWORD>(path.size()),
                               GPFIDL_DEFAULT)) {
      return std::nullopt;
    }
    return win32::narrow(path.data());
  }
};

}  // namespace

std::unique_ptr<KnownFolders> makeKnownFolders() { return std::make_unique<Win32KnownFolders>(); }
std::unique_ptr<ShellLinks> makeShellLinks() { return std::make_unique<Win32ShellLinks>(); }
std::unique_ptr<FolderBrowser> makeFolderBrowser() {
  return std::make_unique<Win32FolderBrowser>();
}

}  // namespace platform
