/*
 * Answers FakeHostResolver lookups from a name-to-address map under one mutex and logs each asked
 * name in order, so tests can change the table and check the queries from any thread.
 */
#include "platform/fake_host_resolver.h"

namespace platform {

void FakeHostResolver::set(const std::string& name, const std::string& address) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_table[name] = address;
}

void FakeHostResolver::remove(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_table.erase(name);
}

std::string FakeHostResolver::resolveIpv4(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Recorded even on a miss, which returns an empty string.
  m_asked.push_back(name);
  const auto it = m_table.find(name);
  return it == m_table.end() ? std::string() : it->second;
}

std::vector<std::string> FakeHostResolver::asked() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_asked;
}

}  // namespace platform
