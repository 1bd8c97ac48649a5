/*
 * Small free functions for the launcher's entry sequence. Each works only through the platform
 * interfaces it is given: single-instance naming and raising, the colour-depth check, the list of
 * screen sizes and the working directory.
 */
#include "application/startup.h"

#include "ui/splash_form.h"

#include <algorithm>
#include <set>
#include <utility>

namespace application {

namespace {

constexpr int kTrueColorBits = 32;
constexpr int kNarrowestListedWidth = 640;

// The delimiter is added only when missing; an empty path becomes the delimiter alone.
std::string withTrailingDelimiter(std::string path) {
  const char delimiter = platform::pathDelimiter();
  if (path.empty() || path.back() != delimiter) path += delimiter;
  return path;
}

}  // namespace

// The title is part of the name, so launchers with different titles hold different locks.
std::string SingleInstanceName(const std::string& title) { return "_Orrin_LOGIN_" + title; }

void BringRunningInstanceToFront(platform::SingleInstance& instances) {
  // Raised by window class, not by title.
  instances.raiseWindowsOfClass(ui::kSplashWindowClass);
}

long ForceTrueColor(platform::Display& display, platform::MessageBoxes& boxes,
                    const std::string& title) {
  // Already at 32 bits: nothing is requested and 0 is returned.
  if (display.currentBitsPerPixel() == kTrueColorBits) return 0;
  const long result = display.changeBitsPerPixel(kTrueColorBits);
  // A nonzero result is shown with its code in the box and is still returned.
  if (result != 0) {
    boxes.show(
        "由于您的显示器颜色位数被非法篡改,且尝试修正失败,游戏无法开启\r\n"
        "请您手动修改颜色位数为32位真彩色!\r\n错误原因:" +
            std::to_string(result),
        title, platform::MessageButtons::Ok, platform::MessageIcon::Error);
  }
  return result;
}

std::vector<std::string> ListDisplayModes(platform::Display& display) {
  std::set<std::pair<int, int>> sizes;  // ordered by width, then height; one entry per size
  for (const platform::DisplayMode& mode : display.modes()) {
    // Width must exceed 640 strictly. Modes 640x480, 800x600, 800x600 at another rate and 1024x768
    // give "800x600" and "1024x768".
    if (mode.width > kNarrowestListedWidth) sizes.emplace(mode.width, mode.height);
  }
  std::vector<std::string> texts;
  texts.reserve(sizes.size());
  for (const auto& [width, height] : sizes) {
    texts.push_back(std::to_string(width) + "x" + std::to_string(height));
  }
  return texts;
}

bool makeLauncherDirectoryCurrent(platform::Shell& shell) {
  const std::string exe = shell.executablePath();
  const std::size_t cut = exe.rfind(platform::pathDelimiter());
  if (cut == std::string::npos) return false;
  // The delimiter is kept: "/games/launcher" gives "/games/". A path with no delimiter returns
  // false above.
  const std::string launcherDir = exe.substr(0, cut + 1);
  // The comparison is exact, so a directory that differs only in case still triggers
  // setCurrentDirectory.
  if (withTrailingDelimiter(shell.currentDirectory()) == launcherDir) return true;
  return shell.setCurrentDirectory(launcherDir);
}

}  // namespace application
