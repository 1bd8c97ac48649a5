#pragma once
// MD5 of a file's bytes as the update checks compare them: 32 upper-case hexadecimal digits.
// The file is opened with sharing for other readers and writers (the game may be running) and
// streamed in fixed chunks, so a game package of any size costs one buffer of memory.

#include <optional>
#include <string>

namespace core {

// nullopt if the file cannot be opened or a read fails part-way: a digest of the bytes read so
// far would pass for the digest of the file.
std::optional<std::string> FileMd5(const std::string& pathUtf8);

}  // namespace core
