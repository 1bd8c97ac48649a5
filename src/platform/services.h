#pragma once
// Operating-system services the launcher core calls, one small interface each. Windows
// implementations live in platform/win32, Linux ones in platform/posix, and tests use the fakes
// of platform/fakes.h. Texts are UTF-8.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// --- message boxes -------------------------------------------------------------------------
enum class MessageButtons { Ok, YesNo, OkCancel };
enum class MessageIcon { None, Error, Warning, Information, Question };
enum class MessageResult { Ok, Cancel, Yes, No };

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Modal: returns when the user has answered.
  virtual MessageResult show(const std::string& text, const std::string& caption,
                             MessageButtons buttons, MessageIcon icon) = 0;
};

// --- registry ------------------------------------------------------------------------------
enum class RegistryRoot { LocalMachine, CurrentUser };

class Registry {
 public:
  virtual ~Registry() = default;
  // keyPath uses backslashes ("Software\\Orrin\\Launcher"); a leading backslash is ignored.
  virtual std::optional<std::string> readString(RegistryRoot root, const std::string& keyPath,
                                                const std::string& valueName) = 0;
  // Creates the key when missing; false when it cannot be written.
  virtual bool writeString(RegistryRoot root, const std::string& keyPath,
                           const std::string& valueName, const std::string& value) = 0;
  // A 32-bit integer value (REG_DWORD); nothing when missing or of another type.
  virtual std::optional<std::uint32_t> readInteger(RegistryRoot root, const std::string& keyPath,
                                                   const std::string& valueName) = 0;
  virtual bool writeInteger(RegistryRoot root, const std::string& keyPath,
                            const std::string& valueName, std::uint32_t value) = 0;
  // Raw bytes (REG_BINARY); nothing when missing or of another type.
  virtual std::optional<std::vector<std::uint8_t>> readBinary(RegistryRoot root,
                                                              const std::string& keyPath,
                                                              const std::string& valueName) = 0;
  virtual bool writeBinary(RegistryRoot root, const std::string& keyPath,
                           const std::string& valueName, std::span<const std::uint8_t> value) = 0;
};

// --- single instance -----------------------------------------------------------------------
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // True when a lock of that name exists: another launcher holds it (a lock this process took
  // with hold() counts too, as a named mutex does on Windows, so ask before holding).
  virtual bool isHeldElsewhere(const std::string& name) = 0;
  // Takes the lock until this object is destroyed (the application keeps it for the whole
  // run); false if it cannot be created.
  virtual bool hold(const std::string& name) = 0;
  // Shows, raises and focuses every top-level window of the given class (all running
  // launchers, whatever their title).
  virtual void raiseWindowsOfClass(const std::string& windowClass) = 0;
};

// --- display -------------------------------------------------------------------------------
struct DisplayMode {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  int frequency = 0;
};

class Display {
 public:
  virtual ~Display() = default;
  // Modes of the primary display device, in the system's enumeration order (the same size
  // appears once per colour depth and refresh rate).
  virtual std::vector<DisplayMode> modes() = 0;
  virtual int currentBitsPerPixel() = 0;
  // Dynamic change of the colour depth of the primary device at its current size (not stored
  // in the system settings). Returns the system's result code: 0 on success.
  virtual long changeBitsPerPixel(int bitsPerPixel) = 0;
  virtual int screenWidth() = 0;
  virtual int screenHeight() = 0;
  virtual int pixelsPerInchX() = 0;
};

// --- shell and environment -----------------------------------------------------------------
class Shell {
 public:
  virtual ~Shell() = default;
  // Opens an address with the system's default handler; false when nothing could be started.
  virtual bool openUrl(const std::string& url) = 0;
  // The user's temporary directory in long-name form, with a trailing delimiter.
  virtual std::string temporaryDirectory() = 0;
  // Full path of the running launcher executable.
  virtual std::string executablePath() = 0;
  virtual std::string currentDirectory() = 0;
  virtual bool setCurrentDirectory(const std::string& path) = 0;
};

// --- files ---------------------------------------------------------------------------------
// Replaces target by source in one step (rename over an existing file), so a reader never sees
// a half-written target. Both paths must be on the same volume.
bool replaceFile(const std::string& sourceUtf8, const std::string& targetUtf8);

// Writes bytes to a new temporary file beside target, made for this call alone (created
// exclusively, under a fresh name), flushes it to the disk and puts it in target's place in one
// step: a reader sees the old file or the new one, never a mix, a crash or power loss right
// after the call leaves the new contents, and a failure leaves target and the folder as they
// were. False when anything failed.
bool writeFileAtomically(const std::string& targetUtf8, std::span<const std::uint8_t> bytes);

// The platform's path delimiter ('\\' on Windows, '/' elsewhere).
char pathDelimiter();

}  // namespace platform
