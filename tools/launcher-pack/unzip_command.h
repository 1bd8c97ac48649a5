#pragma once
// "launcher-pack unzip": unpacks an archive with the launcher's own ZIP reader and extraction
// rules, so an operator sees a package exactly as the players' launchers will read it: a name
// the launcher refuses, a size or CRC that does not match, or more than the allowed total
// fails here too.

#include <ostream>
#include <string>
#include <vector>

namespace pack {

inline constexpr char kUnzipCommand[] = "unzip";

// args[0] is "unzip": unzip <archive> -d <dir> [--max-extract <size>]. Exit codes as run().
int runUnzip(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace pack
