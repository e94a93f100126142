/*
 * Joins the local addresses with " 或 " between them; no addresses give an empty string.
 */
#include "localaddresses.h"

std::string joinAddresses(const std::vector<std::string>& addresses) {
  std::string joined;
  for (const std::string& address : addresses) {
    if (!joined.empty()) {
      joined += " 或 ";
    }
    joined += address;
  }
  return joined;
}

std::string listLocalAddresses() { return joinAddresses(interfaceAddresses()); }
