#pragma once
// Where the tests find the repository's demo skin (the build passes the source tree's path).

#include <string>

namespace testing_support {

inline std::string demoSkinPath() { return std::string(LAUNCHER_DEMO_DIR) + "/skin/main.skin"; }

}  // namespace testing_support
