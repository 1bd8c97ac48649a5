/*
 * Resolves host names to IPv4 text with getaddrinfo, hands out that resolver through a factory,
 * and translates POSIX error codes into Winsock-style constants.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/host_resolver.h"

namespace platform {

namespace {

class PosixHostResolver final : public HostResolver {
 public:
  std::string resolveIpv4(const std::string& name) override {
    // An empty string is also what every failed lookup returns, so callers cannot tell the two
    // apart.
    if (name.empty()) return {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
    std::string last;
    // Each formattable IPv4 entry overwrites `last`, so with several addresses the one from the
    // final list entry is returned.
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      if (a->ai_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = {};
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) last = text;
    }
    ::freeaddrinfo(found);
    return last;
  }
};

}  // namespace

std::unique_ptr<HostResolver> makeHostResolver() { return std::make_unique<PosixHostResolver>(); }

int toWinsockError(int systemCode) {
  switch (systemCode) {
    case ENOTSOCK: return kWsaNotSocket;
    case ETIMEDOUT: return kWsaTimedOut;
    case ECONNREFUSED: return kWsaConnectionRefused;
    // What ClientSocket reports for a name it could not resolve.
    case EHOSTUNREACH: return kWsaHostNotFound;
    // Codes with no mapping pass through unchanged, so callers may receive raw errno values.
    default: return systemCode;
  }
}

}  // namespace platform
