#include "encipher_key.h"

#include "base/build_settings.h"
#include "base/stream_cipher.h"

namespace pack {

int runEncipherKey(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2 || args[1].empty()) {
    err << "launcher-pack: encipher-key needs one non-empty key\n";
    return 2;
  }
  const std::string stored = base::BlowfishEncryptText(args[1], base::build::kMasterPhrase);
  // Checked here rather than trusted: the launcher reads the text back the same way.
  if (base::DecryptWithMasterPhrase(stored) != args[1]) {
    err << "launcher-pack: encipher-key: the key does not survive the round trip\n";
    return 1;
  }
  out << stored << '\n';
  return 0;
}

}  // namespace pack
