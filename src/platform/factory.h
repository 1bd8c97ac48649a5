#pragma once
// The real platform services of the system the launcher was built for: Win32 in Login.exe,
// the Linux versions in the native build (headless launcher and native tests). Each call makes
// a new, independent object; the application makes one of each at start and keeps it.

#include <memory>

#include "platform/event_loop.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/shell_services.h"

namespace platform {

// The loop belongs to the thread that makes it (on Windows its hidden window does).
std::unique_ptr<EventLoop> makeEventLoop();
std::unique_ptr<MessageBoxes> makeMessageBoxes();
std::unique_ptr<Registry> makeRegistry();
std::unique_ptr<SingleInstance> makeSingleInstance();
std::unique_ptr<Display> makeDisplay();
std::unique_ptr<Shell> makeShell();
std::unique_ptr<Processes> makeProcesses();
std::unique_ptr<Files> makeFiles();
std::unique_ptr<KnownFolders> makeKnownFolders();
std::unique_ptr<ShellLinks> makeShellLinks();
std::unique_ptr<FolderBrowser> makeFolderBrowser();

}  // namespace platform
