#pragma once
// The small file and registry operations behind the start-up check: where the game directory
// is, whether a folder holds a game client, what a program says about itself in its version
// resource, and the game directory remembered per application id under the machine hive.
// Paths are composed with the platform's delimiter; every operation answers instead of throwing.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/services.h"

namespace core {

// The launcher's own file description; a copy described otherwise is not a launcher.
inline constexpr char kLauncherDescription[] = "游戏登陆器";
// File descriptions of the classic client program, compared exactly (case matters).
inline constexpr std::string_view kClassicClientDescriptions[] = {"Orrin Tamber",
                                                                  "Orrin tamber engine"};
bool IsClassicClientDescription(std::string_view description);

// Where the game directory of each application id is remembered (under the machine hive).
inline constexpr char kGameDirectoryKey[] = "\\SOFTWARE\\TamberClient\\ExePath";
// "Path" followed by the decimal application id, e.g. "Path1001".
std::string GameDirectoryValueName(std::int32_t appid);
// launcherDir + "TamberClient" + appid, with a trailing delimiter; launcherDir ends with one.
std::string DefaultGameDirectory(const std::string& launcherDir, std::int32_t appid);

// The path with the platform's delimiter at its end (an empty path stays empty).
std::string WithTrailingDelimiter(std::string path);
// The folder above dir (dir ends with a delimiter), with its trailing delimiter; empty for a
// root or a path without a folder above it.
std::string ParentDirectory(const std::string& dir);
// The same folder or file, as Windows compares names: either delimiter, ASCII case ignored,
// trailing delimiters ignored.
bool SamePath(std::string_view a, std::string_view b);

// 1 when a is the higher version, -1 when lower, 0 when equal; -2 when the two have a different
// number of dot-separated parts (they are not compared then). A part that is not a decimal
// integer counts as -1.
int CompareVersions(std::string_view a, std::string_view b);

// The game client's folders and its crypto library are in dir (which ends with a delimiter):
// "OrrinCoCos" with "dev" for the new-style client, "OrrinTamber" with "ui" for the classic one.
bool IsClientDirectory(platform::Files& files, const std::string& dir, bool CocosClient);

// The "FileDescription" and "FileVersion" texts of a program's version resource (its first
// translation); empty when the file has none.
std::string ReadFileDescription(platform::Files& files, const std::string& path);
std::string ReadFileVersion(platform::Files& files, const std::string& path);

// Value kinds of the machine registry operations.
inline constexpr int kRegistryString = 1;   // text, trimmed when read
inline constexpr int kRegistryInteger = 2;  // 32-bit integer, as decimal text
inline constexpr int kRegistryBinary = 3;   // raw bytes (written only): the text's bytes

// A value under HKEY_LOCAL_MACHINE as text; empty when it is missing, of another type or of a
// kind that is not read.
std::string ReadMachineRegistry(platform::Registry& registry, int kind, const std::string& key,
                                const std::string& name);
// Writes a value under HKEY_LOCAL_MACHINE, creating the key; false when it could not be written
// (and for an integer kind whose text is not a 32-bit decimal number).
bool WriteMachineRegistry(platform::Registry& registry, int kind, const std::string& key,
                          const std::string& name, const std::string& value);

// A file name matches a mask of '*' (any run of characters) and '?' (one character), letters
// compared without regard to ASCII case, as the system's file search does.
bool MatchesFileMask(std::string_view name, std::string_view mask);
// Full paths of the entries directly in dir that match mask and are not folders, in the order
// the system lists them; empty when dir does not exist.
std::vector<std::string> ListFiles(platform::Files& files, const std::string& dir,
                                   std::string_view mask);

// Copies source over target through a temporary file beside target that is renamed into place,
// so a copy that fails part way never leaves a half-written target; a failure leaves target as
// it was. Copying a file onto itself does nothing and succeeds.
bool CopyFileReplacing(platform::Files& files, const std::string& source,
                       const std::string& target);

}  // namespace core
