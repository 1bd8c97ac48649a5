#pragma once
// A registry kept in files, for systems that have none: one JSON document per root
// ("HKEY_LOCAL_MACHINE.json", "HKEY_CURRENT_USER.json") in a directory, mapping key paths to
// objects of values: strings as JSON strings, integers as JSON numbers, binary data as an
// object {"binary": "<lower-case hexadecimal>"}. Key paths and value names match without regard to ASCII case, as in
// the Windows registry. Every write replaces the whole file in one step, so a crash never
// leaves half a document; a document that cannot be read is kept beside it as "<name>.bad"
// before a write starts a new one.

#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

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
  std::optional<std::uint32_t> readInteger(RegistryRoot root, const std::string& keyPath,
                                           const std::string& valueName) override;
  bool writeInteger(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                    std::uint32_t value) override;
  std::optional<std::vector<std::uint8_t>> readBinary(RegistryRoot root, const std::string& keyPath,
                                                      const std::string& valueName) override;
  bool writeBinary(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                   std::span<const std::uint8_t> value) override;

  std::string documentPath(RegistryRoot root) const;

 private:
  using Json = nlohmann::ordered_json;
  // The stored value, or nothing when the document, key or value is missing.
  std::optional<Json> readValue(RegistryRoot root, const std::string& keyPath,
                                const std::string& valueName);
  bool writeValue(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                  Json value);

  std::mutex m_lock;  // one read-modify-write at a time within the process
  std::string m_directory;
};

}  // namespace platform
