#include "platform/command_line.h"

namespace platform {

namespace {

bool needsQuotes(std::string_view text) {
  if (text.empty()) return true;
  return text.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

}  // namespace

std::string quoteWindowsArgument(std::string_view argument) {
  if (!needsQuotes(argument)) return std::string(argument);
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only in front of a quote: there each one stands for itself once
    // doubled, and one more escapes the quote.
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // The closing quote follows: the trailing backslashes must not escape it.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::optional<std::string> buildWindowsCommandLine(std::string_view program,
                                                   const std::vector<std::string>& arguments) {
  if (program.empty() || program.find('"') != std::string_view::npos) return std::nullopt;
  std::string line;
  if (program.find_first_of(" \t") != std::string_view::npos) {
    line = "\"" + std::string(program) + "\"";
  } else {
    line = std::string(program);
  }
  for (const std::string& argument : arguments) {
    line += ' ';
    line += quoteWindowsArgument(argument);
  }
  return line;
}

}  // namespace platform
