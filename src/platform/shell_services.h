#pragma once
// The parts of the desktop shell the launcher uses besides opening addresses (services.h):
// folders the system names, shortcuts on the desktop, and the folder picker of the game
// directory dialog. Paths are UTF-8, without a trailing delimiter.

#include <optional>
#include <string>

namespace platform {

enum class KnownFolder {
  Desktop,                // the user's desktop
  ApplicationData,        // the user's roaming application data
  LocalApplicationData,   // the user's local application data
  CommonApplicationData,  // application data shared by all users
  ProgramFiles,
  Documents,
};

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // Empty when the system has no such folder for this user.
  virtual std::string path(KnownFolder folder) = 0;
};

struct ShortcutRequest {
  std::string linkPath;  // where the shortcut is saved, with its ".lnk"
  std::string target;
  std::string arguments;  // one command-line text, as the shell passes it on
  std::string workingDirectory;
  std::string description;
  std::string iconPath;  // empty: the target's own icon
  int iconIndex = 0;
};

class ShellLinks {
 public:
  virtual ~ShellLinks() = default;
  // Writes the shortcut, replacing one already there; false when it could not be saved.
  virtual bool createShortcut(const ShortcutRequest& request) = 0;
};

class FolderBrowser {
 public:
  virtual ~FolderBrowser() = default;
  // Lets the user choose a file-system folder, starting at initialPath when that is one.
  // Modal to ownerWindow (a native window handle, or null). Nothing when the user cancelled.
  virtual std::optional<std::string> browse(const std::string& title,
                                            const std::string& initialPath,
                                            void* ownerWindow) = 0;
};

}  // namespace platform
