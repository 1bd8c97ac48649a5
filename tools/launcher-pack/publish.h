#pragma once
// "launcher-pack publish": turns a folder of files into an update tree any static HTTP server
// can serve: the files copied under the same names, the hot-update list with every item's MD5,
// and the second client's version lists. See docs/update-server.md for the folder's layout.

#include <ostream>
#include <string>
#include <vector>

namespace pack {

inline constexpr char kPublishCommand[] = "publish";
// The hot-update list's file name in the tree.
inline constexpr char kHotUpdateListName[] = "hotupdate.json";

// args[0] is "publish": publish <folder> -o <tree> --base-url <url> [--first-ver <v>]
// [--patch-ver <v>] [--cocos-ver <v>]. Exit codes as run().
int runPublish(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace pack
