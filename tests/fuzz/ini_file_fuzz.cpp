// Settings files and their saved-account store come from disk where anything may have written
// them: parsing, editing and re-reading must never crash, and an edit must read back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/ini_file.h"
#include "core/saved_accounts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  core::IniFile ini = core::IniFile::parse({data, size});
  const std::string pams = ini.readString("UerID", "pams", "");
  (void)core::decodeSavedAccounts(pams);
  (void)ini.readInteger("客户端", "默认服务器", 0);
  if (ini.writeString("客户端", "默认账号", "player")) {
    const core::IniFile again = core::IniFile::parse(ini.serialize());
    if (again.readString("客户端", "默认账号", "") != "player") std::abort();
  }
  return 0;
}
