#pragma once
// The steps of the launcher's entry sequence that decide something: one launcher per title,
// the 32-bit colour depth, the launcher's own directory as the working directory, and the list
// of screen sizes offered in the settings dialog. They talk to the system only through the
// platform services, so the start-up rules are tested with the fakes.

#include <string>
#include <vector>

#include "platform/services.h"

namespace application {

// Window class of the splash window, the main form every running launcher shows.

// The named lock that marks a running launcher of this title.
std::string SingleInstanceName(const std::string& title);

// Raises the splash windows of all running launchers, whatever their title.
void BringRunningInstanceToFront(platform::SingleInstance& instances);

// Switches the display to 32 bits per pixel when it runs at another depth. A refused change is
// reported in a message box captioned with the launcher title; start-up goes on either way.
// Returns the result of the change request, or 0 when no change was needed.
long ForceTrueColor(platform::Display& display, platform::MessageBoxes& boxes,
                    const std::string& title);

// The distinct screen sizes wider than 640 pixels as "WIDTHxHEIGHT", by width, then height.
std::vector<std::string> ListDisplayModes(platform::Display& display);

// Makes the launcher's directory the working directory when it is not already (compared
// case-sensitively, with trailing delimiters). False when the launcher's directory is unknown or
// the change failed.
bool makeLauncherDirectoryCurrent(platform::Shell& shell);

}  // namespace application
