#pragma once
// The player's public address, read from an echo page that answers the caller's address
// between the first "<h2>" and "</h2>". Fetched until it has once been found, then cached for
// the rest of the run. Any thread: the fetch blocks its caller, so the UI thread asks for it
// through a worker (see waitOnWorker in server_list_retrieval.h).

#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace servers {

class PublicIpPage {
 public:
  static constexpr std::chrono::milliseconds kTimeout{3'000};
  // The page is a few hundred bytes; anything much larger is not the echo page.
  static constexpr std::size_t kMaxPageBytes = 64 * 1024;

  PublicIpPage(platform::HttpClient& http, std::string url)
      : m_http(http), m_url(std::move(url)) {}

  // The cached address, or a fresh GET of the page; empty when the page could not be read or
  // holds no address (the next call then tries again).
  std::string GetIp(std::stop_token cancel = {});
  // The cached address without asking the page; empty until GetIp found one.
  std::string cached() const;

  // The text between the first "<h2>" and the following "</h2>", trimmed; empty without them.
  static std::string addressIn(std::string_view page);

 private:
  platform::HttpClient& m_http;
  std::string m_url;
  mutable std::mutex m_lock;
  std::string m_sIP;
};

}  // namespace servers
