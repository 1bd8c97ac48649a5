// Entry point of the operator tool; everything it does lives in pack_lib.
#include <iostream>
#include <string>
#include <vector>

#include "encipher_key.h"
#include "pack_lib.h"
#include "publish.h"
#include "unzip_command.h"

#ifdef _WIN32
#include "base/text.h"

// The narrow arguments of a Windows program are in the ANSI code page; the wide ones carry every
// file name exactly, and the tool works in UTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(base::utf16ToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
  if (!args.empty() && args[0] == pack::kEncipherKeyCommand)
    return pack::runEncipherKey(args, std::cout, std::cerr);
  if (!args.empty() && args[0] == pack::kUnzipCommand)
    return pack::runUnzip(args, std::cout, std::cerr);
  if (!args.empty() && args[0] == pack::kPublishCommand)
    return pack::runPublish(args, std::cout, std::cerr);
  return pack::run(args, std::cout, std::cerr);
}
#else
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == pack::kEncipherKeyCommand)
    return pack::runEncipherKey(args, std::cout, std::cerr);
  if (!args.empty() && args[0] == pack::kUnzipCommand)
    return pack::runUnzip(args, std::cout, std::cerr);
  if (!args.empty() && args[0] == pack::kPublishCommand)
    return pack::runPublish(args, std::cout, std::cerr);
  return pack::run(args, std::cout, std::cerr);
}
#endif
