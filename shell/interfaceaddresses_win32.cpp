/*
 * Windows form of the same list. adapterList fetches every adapter record into one buffer, and
 * interfaceAddresses walks the adapters that are up and not loopback, turning each IPv4 unicast
 * address into text once. A failed fetch gives an empty list.
 */
#include <winsock2.h>
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <memory>

#include "localaddresses.h"

namespace {

// The adapters with their IPv4 addresses; null on failure. The list's size
// is asked for first, and asked again if it grew meanwhile.
std::unique_ptr<char[]> adapterList() {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16384;
  // On ERROR_BUFFER_OVERFLOW the call has stored the size it needs in size, so the next attempt
  // allocates that much; three overflows in a row give up.
  for (int attempt = 0; attempt < 3; attempt++) {
    auto list = std::make_unique<char[]>(size);
    const ULONG rc =
        GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(list.get()), &size);
    if (rc == NO_ERROR) return list;
    if (rc != ERROR_BUFFER_OVERFLOW) return nullptr;
  }
  return nullptr;
}

bool reachableFromOutside(const IP_ADAPTER_ADDRESSES& adapter) {
  return adapter.OperStatus == IfOperStatusUp && adapter.IfType != IF_TYPE_SOFTWARE_LOOPBACK;
}

}  // namespace

std::vector<std::string> interfaceAddresses() {
  std::vector<std::string> addresses;
  const std::unique_ptr<char[]> list = adapterList();
  // A null list from a failed fetch makes this loop run zero times.
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(list.get()); adapter != nullptr;
       adapter = adapter->Next) {
    if (!reachableFromOutside(*adapter)) continue;
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(unicast->Address.lpSockaddr);
      char text[INET_ADDRSTRLEN];
      if (ipv4->sin_family == AF_INET && inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) != nullptr &&
          std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
        addresses.emplace_back(text);
      }
    }
  }
  return addresses;
}
