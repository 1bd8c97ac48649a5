// winsock2.h must come before windows.h, which would otherwise pull in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "platform/host_resolver.h"

namespace platform {

namespace {

class WinsockHostResolver final : public HostResolver {
 public:
  std::string resolveIpv4(const std::string& name) override {
    if (name.empty()) return {};
    // Each look-up holds its own reference to the socket library, so it works on any thread
    // whatever else has started or stopped it.
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return {};
    std::string last;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
      for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) last = text;
      }
      freeaddrinfo(found);
    }
    WSACleanup();
    return last;
  }
};

}  // namespace

std::unique_ptr<HostResolver> makeHostResolver() {
  return std::make_unique<WinsockHostResolver>();
}

int toWinsockError(int systemCode) { return systemCode; }

}  // namespace platform
