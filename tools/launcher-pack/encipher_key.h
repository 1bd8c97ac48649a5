#pragma once
// `launcher-pack encipher-key <plain key>`: the stored form of a probe key (the build settings
// LAUNCHER_PROBE_K1_ENCIPHERED and LAUNCHER_PROBE_K2_ENCIPHERED), so an operator never edits
// ciphertext by hand.

#include <ostream>
#include <string>
#include <vector>

namespace pack {

inline constexpr char kEncipherKeyCommand[] = "encipher-key";

// args: the command line after the program name, starting with the command. Prints the key
// enciphered with the build's master phrase (a fresh nonce each time; any of the texts
// deciphers to the key) and returns 0; 2 for a wrong command line.
int runEncipherKey(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace pack
