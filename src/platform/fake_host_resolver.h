#pragma once
// A resolver answering from a table the test fills: no test ever asks the system's resolver.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host_resolver.h"

namespace platform {

// Names missing from the table do not resolve. Any thread; records every name asked for.
class FakeHostResolver final : public HostResolver {
 public:
  void set(const std::string& name, const std::string& address);
  void remove(const std::string& name);
  std::string resolveIpv4(const std::string& name) override;
  std::vector<std::string> asked() const;

 private:
  mutable std::mutex m_lock;
  std::map<std::string, std::string> m_table;
  std::vector<std::string> m_asked;
};

}  // namespace platform
