#pragma once
// Windows hands a program one command line, which the program splits into arguments itself;
// nearly every program (CommandLineToArgvW, the C runtime) splits by the same rules. These
// functions build a command line those rules split back into exactly the arguments given.
// Portable, so that the rules are tested natively as well as against the real API.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One argument (not the program name) in the form that reads back as itself: unchanged when
// it has no blank, tab, line break or quote and is not empty; otherwise in quotes, with every
// quote escaped and the backslashes before a quote (or the closing quote) doubled.
std::string quoteWindowsArgument(std::string_view argument);

// The program name followed by the quoted arguments. The program name is split by a simpler
// rule (up to the next blank, or between two quotes, backslashes taken literally), so it is
// quoted only when it holds a blank and cannot hold a quote at all: nothing when it does, or
// when it is empty.
std::optional<std::string> buildWindowsCommandLine(std::string_view program,
                                                   const std::vector<std::string>& arguments);

}  // namespace platform
