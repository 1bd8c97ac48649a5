/*
 * Fetches the player's public address from an echo page and caches the first one found. GetIp
 * returns the cache when it is set, otherwise it sends a bounded GET and reads the address out of
 * the body with addressIn. m_lock guards the cache, so cached() and GetIp may run on different
 * threads.
 */
#include "servers/public_ip.h"

#include "base/trace.h"
#include "servers/json_reading.h"

namespace servers {

std::string PublicIpPage::addressIn(std::string_view page) {
  const auto open = page.find("<h2>");
  if (open == std::string_view::npos) return {};
  const auto start = open + 4;
  const auto close = page.find("</h2>", start);
  if (close == std::string_view::npos) return {};
  return Trim(page.substr(start, close - start));
}

std::string PublicIpPage::cached() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_sIP;
}

std::string PublicIpPage::GetIp(std::stop_token cancel) {
  if (std::string known = cached(); !known.empty()) return known;
  if (m_url.empty()) return {};
  platform::HttpRequest request = platform::HttpRequest::get(m_url);
  // Both timeouts, the redirect count and the body cap bound how long a worker can be held by this
  // call.
  request.connectTimeout = kTimeout;
  request.stallTimeout = kTimeout;
  request.maxRedirects = 5;
  request.maxBodyBytes = kMaxPageBytes;
  request.cancel = cancel;
  const platform::HttpResult result = m_http.send(request);
  if (result.failed()) {
    base::Trace("public address", std::string("page not read: ") + result.failure().text);
    return {};
  }
  // A status of 400 or above is treated like a failed read: nothing is cached and the next call
  // tries again.
  if (result.response().status >= 400) {
    base::Trace("public address", "page answered " + std::to_string(result.response().status));
    return {};
  }
  std::string address = addressIn(result.response().body);
  // A page without the marks gives empty, and nothing is stored.
  if (address.empty()) return {};
  std::lock_guard<std::mutex> lock(m_lock);
  // Two callers may have fetched at once; the first address found stands.
  if (m_sIP.empty()) m_sIP = std::move(address);
  return m_sIP;
}

}  // namespace servers
