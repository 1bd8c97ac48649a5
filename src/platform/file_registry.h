#pragma once
// A registry kept in files, for systems that have none: one JSON document per root
// ("HKEY_LOCAL_MACHINE.json", "HKEY_CURRENT_USER.json") in a directory, mapping key paths to
// objects of string values. Key paths and value names match without regard to ASCII case, as in
// the Windows registry. Every write replaces the whole file in one step, so a crash never
// leaves half a document; a document that cannot be read is kept beside it as "<name>.bad"
// before a write starts a new one.

#include <mutex>
#include <string>

#include "platform/services.h"

namespace platform {

class FileRegistry final : public Registry {
 public:
  // The directory is created on the first write.
  explicit FileRegistry(std::string directoryUtf8);

  std::optional<std::string> readString(RegistryRoot root, const std::string& keyPath,
                                        const std::string& valueName) override;
  bool writeString(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                   const std::string& value) override;

  std::string documentPath(RegistryRoot root) const;

 private:
  std::mutex m_lock;  // one read-modify-write at a time within the process
  std::string m_directory;
};

}  // namespace platform
