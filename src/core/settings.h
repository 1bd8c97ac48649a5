#pragma once
// The player's local settings file: last account, server, resolution and display choices,
// kept in the temporary directory under the launcher's title. The saved-account list lives in
// the same file (core/saved_accounts.h). UI thread only.

#include <string>

#include "core/shared_state.h"

namespace core {

// tempDir + title + ".ini"; a delimiter is added when tempDir lacks its trailing one. The
// title comes from the companion file, which anyone can edit, so the name is kept a single
// file name inside tempDir: path separators, ':' and the other characters a Windows file name
// cannot hold become '_', and a device name ("CON", "COM1" ...) gets a leading '_'. Ordinary
// titles give the name they always gave, so existing settings are found.
std::string SettingsFileName(const std::string& tempDir, const std::string& title);

// Reads FullScreenText, SessionAccount, CurServerId, ResolutionIndex, FullScreenFlag,
// VerticalSync and CurGroupIndex, each key missing from the file reading as its default. A
// missing or unreadable file changes nothing. True when the file was read.
bool LoadSettings(const std::string& path, SharedState& state);

// Writes the player's choices into the file, keeping everything else it holds (the saved
// accounts, FullScreen and anything unknown). False when the file could not be written, or
// when it exists but could not be read (writing would destroy what we could not see).
bool SaveSettings(const std::string& path, const SharedState& state);

}  // namespace core
