#pragma once
// Reading files that other programs may hold open: the launcher reads its own companion file
// and hashes game files while the game or an updater may have them open, so files are opened
// read-only with sharing allowed for other readers, writers and deleters. Paths are UTF-8.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

class SharedReadFile {
 public:
  SharedReadFile();
  ~SharedReadFile();
  SharedReadFile(SharedReadFile&&) noexcept;
  SharedReadFile& operator=(SharedReadFile&&) noexcept;
  SharedReadFile(const SharedReadFile&) = delete;
  SharedReadFile& operator=(const SharedReadFile&) = delete;

  // Opens the file; false if it is missing or cannot be read. Closes any file opened before.
  bool open(const std::string& pathUtf8);
  bool isOpen() const;
  // Size in bytes, or -1 when no file is open or the size cannot be read.
  std::int64_t size() const;
  bool seek(std::int64_t offset);
  // Reads up to out.size() bytes at the current position: the count read (0 at the end), or -1
  // on a read error.
  std::int64_t read(std::span<std::uint8_t> out);
  // Reads exactly out.size() bytes; false on a short read or an error.
  bool readExact(std::span<std::uint8_t> out);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
