/*
 * Builds the settings file path from a directory and a title, and moves SharedState fields to and
 * from that file. LoadSettings reads each field with a default for a missing key. SaveSettings
 * first loads the existing file so that other sections and lines, such as the saved-account store,
 * are kept, then rewrites only its own keys in the client section and saves. FullScreenText is
 * read from the Config section and is not written by SaveSettings.
 */
#include "core/settings.h"

#include <string_view>

#include "core/ini_file.h"
#include "base/text.h"
#include "platform/services.h"

namespace core {

namespace {
constexpr char kConfigSection[] = "Config";
constexpr char kClientSection[] = "客户端";
constexpr char kAccountKey[] = "默认账号";
constexpr char kServerKey[] = "默认服务器";
constexpr char kResolutionKey[] = "分辨率";
constexpr char kWindowedKey[] = "窗口化";
constexpr char kVerticalSyncKey[] = "垂直同步";
constexpr char kGroupKey[] = "区服组";

// Byte by byte is safe on UTF-8: every byte of a multi-byte character is 0x80 or above.
bool unfitForFileName(char c) {
  // Control characters and the characters Windows forbids in file names are the ones replaced by
  // '_'.
  return static_cast<unsigned char>(c) < 0x20 ||
         std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
}

// "CON", "nul.txt", "COM1.x": names Windows opens as devices whatever their extension.
bool isDeviceName(std::string_view name) {
  // The stem is the part before the first dot, upper-cased, with trailing blanks and dots removed,
  // so "nul .ini" is checked as "NUL".
  std::string stem = base::toUpperAscii(name.substr(0, name.find('.')));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.pop_back();
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view d : kDevices)
    if (stem == d) return true;
  // Exactly four characters: "COM1" is a device, "COM10" is not.
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

// tempDir "C:\tmp" with title "a:b" gives "C:\tmp" plus the delimiter plus "a_b.ini"; title "CON"
// gives "_CON.ini". An empty tempDir gets no delimiter.
std::string SettingsFileName(const std::string& tempDir, const std::string& title) {
  std::string path = tempDir;
  if (!path.empty() && path.back() != '/' && path.back() != '\\')
    path += platform::pathDelimiter();
  std::string name = title + ".ini";
  for (char& c : name)
    if (unfitForFileName(c)) c = '_';
  if (isDeviceName(name)) name.insert(name.begin(), '_');
  return path + name;
}

bool LoadSettings(const std::string& path, SharedState& state) {
  IniFile ini;
  // On Missing or Unreadable, state is left untouched.
  if (ini.load(path) != IniFile::LoadResult::Loaded) return false;
  // Upper-casing gives callers one spelling whatever case the file uses; the default is "NO".
  state.FullScreenText = base::toUpperAscii(ini.readString(kConfigSection, "FullScreen", "NO"));
  state.SessionAccount = ini.readString(kClientSection, kAccountKey, "");
  state.CurServerId = ini.readInteger(kClientSection, kServerKey, 0);
  // A missing or empty value gives these defaults: resolution index 8, server 0 and group -1; a
  // missing windowed or vertical-sync key reads as true.
  state.ResolutionIndex = ini.readInteger(kClientSection, kResolutionKey, 8);
  state.FullScreenFlag = ini.readBool(kClientSection, kWindowedKey, true);
  state.VerticalSync = ini.readBool(kClientSection, kVerticalSyncKey, true);
  state.CurGroupIndex = ini.readInteger(kClientSection, kGroupKey, -1);
  return true;
}

bool SaveSettings(const std::string& path, const SharedState& state) {
  IniFile ini;
  // A missing file is allowed and is created by the save below.
  if (ini.load(path) == IniFile::LoadResult::Unreadable) return false;
  // An account name the format cannot hold (a line break) is stored as none rather than left
  // at an older account.
  if (!ini.writeString(kClientSection, kAccountKey, state.SessionAccount))
    ini.writeString(kClientSection, kAccountKey, "");
  ini.writeInteger(kClientSection, kServerKey, state.CurServerId);
  ini.writeInteger(kClientSection, kResolutionKey, state.ResolutionIndex);
  ini.writeBool(kClientSection, kWindowedKey, state.FullScreenFlag);
  ini.writeBool(kClientSection, kVerticalSyncKey, state.VerticalSync);
  ini.writeInteger(kClientSection, kGroupKey, state.CurGroupIndex);
  // True only when the whole file was written; otherwise the previous file is left unchanged.
  return ini.save(path);
}

}  // namespace core
