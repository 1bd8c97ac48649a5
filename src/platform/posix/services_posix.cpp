// Platform services of the native (headless) launcher. There is no user to ask and no screen to
// change, so message boxes go to stderr and answer from the environment, the display is a fixed
// one, and the registry lives in JSON files under the user's configuration directory.

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/text.h"
#include "platform/factory.h"
#include "platform/posix/file_descriptor_posix.h"
#include "platform/file_registry.h"

extern char** environ;

namespace platform {

namespace {

std::string environmentValue(const char* name) {
  const char* value = ::getenv(name);
  return value ? std::string(value) : std::string();
}

// --- message boxes ---------------------------------------------------------------------------

// LAUNCHER_MESSAGEBOX_ANSWER ("ok", "cancel", "yes" or "no") answers every box that offers that
// button; otherwise the box is answered as if the user had closed it.
class StderrMessageBoxes final : public MessageBoxes {
 public:
  MessageResult show(const std::string& text, const std::string& caption, MessageButtons buttons,
                     MessageIcon icon) override {
    static constexpr const char* kIconWords[] = {"", "error", "warning", "information",
                                                 "question"};
    const char* iconWord = kIconWords[static_cast<int>(icon)];
    ::fprintf(stderr, "[%s%s%s] %s\n", caption.c_str(), *iconWord ? " - " : "", iconWord,
              text.c_str());
    const std::string answer = base::toLowerAscii(environmentValue("LAUNCHER_MESSAGEBOX_ANSWER"));
    switch (buttons) {
      case MessageButtons::YesNo:
        return answer == "yes" ? MessageResult::Yes : MessageResult::No;
      case MessageButtons::OkCancel:
        return answer == "ok" ? MessageResult::Ok : MessageResult::Cancel;
      case MessageButtons::Ok:
        break;
    }
    return MessageResult::Ok;
  }
};

std::string registryDirectory() {
  const std::string xdg = environmentValue("XDG_CONFIG_HOME");
  // Relative values are invalid by the XDG rules and would follow the working directory.
  if (!xdg.empty() && xdg.front() == '/') return xdg + "/orrin-launcher";
  const std::string home = environmentValue("HOME");
  if (!home.empty()) return home + "/.config/orrin-launcher";
  return "/tmp/orrin-launcher-" + std::to_string(::getuid());
}

// --- single instance -------------------------------------------------------------------------

using posix::FileDescriptor;

std::string temporaryDirectoryPath() {
  std::string dir = environmentValue("TMPDIR");
  if (dir.empty()) dir = "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

// The lock name may hold any text (the launcher title), so the file is named by its hash.
std::string lockFilePath(const std::string& name) {
  const auto digest = base::sha1(base::ByteView(reinterpret_cast<const std::uint8_t*>(name.data()),
                                                name.size()));
  return temporaryDirectoryPath() + "orrin-launcher-" +
         base::hexLower(base::ByteView(digest.data(), 12)) + ".lock";
}

// flock() locks belong to the open file: the lock ends when the descriptor is closed or the
// process ends, however it ends. The file itself stays, as deleting it would race with a
// launcher that has just opened it.
class FlockSingleInstance final : public SingleInstance {
 public:
  bool isHeldElsewhere(const std::string& name) override {
    FileDescriptor fd(openLockFile(name));
    if (fd.get() < 0) return false;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      ::flock(fd.get(), LOCK_UN);
      return false;
    }
    return errno == EWOULDBLOCK;
  }

  bool hold(const std::string& name) override {
    if (m_held.count(name) != 0) return true;
    auto fd = std::make_unique<FileDescriptor>(openLockFile(name));
    if (fd->get() < 0) return false;
    // Shared, so that another launcher's exclusive test fails while this one runs, yet two
    // launchers that hold the same name (as with a named mutex) both succeed. Blocking, because
    // a test in progress holds the exclusive lock for a moment only.
    int result;
    while ((result = ::flock(fd->get(), LOCK_SH)) != 0 && errno == EINTR) {
    }
    if (result != 0) return false;
    m_held.emplace(name, std::move(fd));
    return true;
  }

  // No windows in the headless launcher.
  void raiseWindowsOfClass(const std::string&) override {}

 private:
  static int openLockFile(const std::string& name) {
    return ::open(lockFilePath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  }

  std::map<std::string, std::unique_ptr<FileDescriptor>> m_held;
};

// --- display ---------------------------------------------------------------------------------

class FixedDisplay final : public Display {
 public:
  std::vector<DisplayMode> modes() override {
    return {{640, 480, 32, 60},  {800, 600, 32, 60},   {1024, 768, 32, 60},
            {1280, 720, 32, 60}, {1280, 800, 32, 60}};
  }
  int currentBitsPerPixel() override { return 32; }
  // Only the depth it already has can be "changed" to; DISP_CHANGE_BADMODE otherwise.
  long changeBitsPerPixel(int bitsPerPixel) override { return bitsPerPixel == 32 ? 0 : -2; }
  int screenWidth() override { return 1280; }
  int screenHeight() override { return 800; }
  int pixelsPerInchX() override { return 96; }
};

// --- shell -----------------------------------------------------------------------------------

class PosixShell final : public Shell {
 public:
  // LAUNCHER_URL_OPENER names another program than xdg-open, e.g. one that records the
  // addresses for end-to-end tests.
  bool openUrl(const std::string& url) override {
    // The address comes from configuration and server answers: one that starts with '-' would
    // be read as an option by the opener.
    if (url.empty() || url.front() == '-') return false;
    std::string opener = environmentValue("LAUNCHER_URL_OPENER");
    if (opener.empty()) opener = "xdg-open";
    std::vector<char*> argv = {opener.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, opener.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      return false;
    }
    // Reap the opener without making the caller wait for it.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return true;
  }

  std::string temporaryDirectory() override { return temporaryDirectoryPath(); }

  std::string executablePath() override {
    std::vector<char> buffer(256);
    for (;;) {
      const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
      if (n < 0) return {};
      if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
      if (buffer.size() >= (1u << 16)) return {};
      buffer.resize(buffer.size() * 2);
    }
  }

  std::string currentDirectory() override {
    std::vector<char> buffer(256);
    for (;;) {
      if (::getcwd(buffer.data(), buffer.size())) return std::string(buffer.data());
      if (errno != ERANGE || buffer.size() >= (1u << 16)) return {};
      buffer.resize(buffer.size() * 2);
    }
  }

  bool setCurrentDirectory(const std::string& path) override {
    return !path.empty() && ::chdir(path.c_str()) == 0;
  }
};

// --- known folders, shortcuts and the folder picker -------------------------------------------

std::string homeDirectory() {
  const std::string home = environmentValue("HOME");
  return home.empty() ? "/tmp" : home;
}

// XDG variables must be absolute to count; otherwise the documented default applies.
std::string xdgDirectory(const char* variable, const char* fallbackBelowHome) {
  const std::string value = environmentValue(variable);
  if (!value.empty() && value.front() == '/') return value;
  return homeDirectory() + fallbackBelowHome;
}

class XdgKnownFolders final : public KnownFolders {
 public:
  std::string path(KnownFolder folder) override {
    switch (folder) {
      case KnownFolder::Desktop: return homeDirectory() + "/Desktop";
      case KnownFolder::ApplicationData: return xdgDirectory("XDG_CONFIG_HOME", "/.config");
      case KnownFolder::LocalApplicationData:
        return xdgDirectory("XDG_DATA_HOME", "/.local/share");
      case KnownFolder::CommonApplicationData: return "/var/lib";
      case KnownFolder::ProgramFiles: return "/opt";
      case KnownFolder::Documents: return homeDirectory() + "/Documents";
    }
    return {};
  }
};

// A desktop entry value may hold any text but line breaks; the Exec key quotes each
// argument and escapes the characters its own rules reserve.
std::string desktopEntryText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string desktopEntryArgument(const std::string& argument) {
  std::string out = "\"";
  for (const char c : desktopEntryText(argument)) {
    if (c == '\\') {
      out += "\\\\\\\\";  // escaped for the quoting rule, then for the value's own rule
      continue;
    }
    if (c == '"' || c == '`' || c == '$') out += '\\';
    if (c == '%') out += '%';  // field codes start with a percent sign
    out += c;
  }
  return out + "\"";
}

// The native counterpart of a shell link: a freedesktop desktop entry, saved under the path
// asked for.
class DesktopEntryLinks final : public ShellLinks {
 public:
  bool createShortcut(const ShortcutRequest& request) override {
    if (request.linkPath.empty() || request.target.empty()) return false;
    std::string exec = desktopEntryArgument(request.target);
    if (!request.arguments.empty()) exec += " " + desktopEntryText(request.arguments);
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + desktopEntryText(request.description.empty() ? request.target
                                                                    : request.description) + "\n";
    if (!request.description.empty()) {
      text += "Comment=" + desktopEntryText(request.description) + "\n";
    }
    text += "Exec=" + exec + "\n";
    if (!request.workingDirectory.empty()) {
      text += "Path=" + desktopEntryText(request.workingDirectory) + "\n";
    }
    text += "Icon=" + desktopEntryText(request.iconPath.empty() ? request.target
                                                                 : request.iconPath) + "\n";
    return writeFileAtomically(request.linkPath,
                               std::span(reinterpret_cast<const std::uint8_t*>(text.data()),
                                         text.size()));
  }
};

// No user to ask: LAUNCHER_FOLDER_CHOICE names the folder "chosen" (when it is one); otherwise
// the picker is answered as if cancelled.
class EnvironmentFolderBrowser final : public FolderBrowser {
 public:
  std::optional<std::string> browse(const std::string& title, const std::string&,
                                    void*) override {
    ::fprintf(stderr, "[%s]\n", title.c_str());
    const std::string choice = environmentValue("LAUNCHER_FOLDER_CHOICE");
    struct stat info {};
    if (choice.empty() || ::stat(choice.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      return std::nullopt;
    }
    return choice;
  }
};

}  // namespace

std::unique_ptr<MessageBoxes> makeMessageBoxes() { return std::make_unique<StderrMessageBoxes>(); }
std::unique_ptr<Registry> makeRegistry() {
  return std::make_unique<FileRegistry>(registryDirectory());
}
std::unique_ptr<SingleInstance> makeSingleInstance() {
  return std::make_unique<FlockSingleInstance>();
}
std::unique_ptr<Display> makeDisplay() { return std::make_unique<FixedDisplay>(); }
std::unique_ptr<Shell> makeShell() { return std::make_unique<PosixShell>(); }
std::unique_ptr<KnownFolders> makeKnownFolders() { return std::make_unique<XdgKnownFolders>(); }
std::unique_ptr<ShellLinks> makeShellLinks() { return std::make_unique<DesktopEntryLinks>(); }
std::unique_ptr<FolderBrowser> makeFolderBrowser() {
  return std::make_unique<EnvironmentFolderBrowser>();
}

}  // namespace platform
