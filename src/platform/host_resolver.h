#pragma once
// Host-name look-ups, kept apart from the socket so they can run on a worker thread: the
// system's resolver may take seconds, and the user-interface thread must not wait for it.
// Also the one mapping of the system's network error codes onto the Winsock numbers the
// launcher's status texts are chosen by.

#include <memory>
#include <string>

namespace platform {

class HostResolver {
 public:
  virtual ~HostResolver() = default;
  // Blocking, so call it from a worker; any thread. The last IPv4 address of the system's
  // answer in dotted form, or an empty text when the name cannot be resolved.
  virtual std::string resolveIpv4(const std::string& name) = 0;
};

std::unique_ptr<HostResolver> makeHostResolver();

// Winsock numbers of the network errors the launcher tells apart.
inline constexpr int kWsaNotSocket = 10038;
inline constexpr int kWsaTimedOut = 10060;
inline constexpr int kWsaConnectionRefused = 10061;
inline constexpr int kWsaHostNotFound = 11001;

// A code a ClientSocket reported, in Winsock numbering (unchanged on Windows; errno values
// elsewhere become the Winsock code of the same meaning, other codes pass as they are).
int toWinsockError(int systemCode);

}  // namespace platform
