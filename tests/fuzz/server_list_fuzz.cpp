// Reads fuzz input as the two directory documents the launcher downloads: the mod list into
// the mod information and the server list into groups, then into the flat list. The first byte
// picks the document (even: server list, odd: mod list); every fourth input is also applied a
// second time on top of itself, the way a later download replaces an earlier one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/shared_state.h"
#include "servers/server_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  core::SharedState shared;
  // The public address comes from the input too, so whitelist matches are reachable.
  servers::TServerInfo info(shared, [&] { return std::string(text.substr(0, data[0] % 16)); });

  const bool twice = (data[0] & 4) != 0;
  for (int round = 0; round < (twice ? 2 : 1); ++round) {
    if (data[0] & 1) {
      info.Clear();
      (void)info.LoadModInfoFromJSONString(text);
      (void)info.Modinfo().ServerLstUrl();
    } else {
      (void)info.LoadServerListFromJSONString(text);
    }
  }

  // Walk everything the documents built, as the selection code does.
  const servers::TSrvlist& list = info.Srvlist();
  std::size_t flat = 0;
  for (std::size_t g = 0; g < list.Count(); ++g) {
    const servers::TServerGroupItem* group = list.GetItem(g);
    for (std::size_t s = 0; s < group->Count(); ++s) {
      const servers::TServerItem* entry = info.ServerList().GetItem(flat++);
      if (entry != nullptr) (void)entry->StateText();
    }
  }
  if (info.ServerList().Count() > servers::kMaxListedServers * 2) __builtin_trap();
  return 0;
}
