// Reading the header fields of a request, and the two decisions the server
// makes from them: who the client is, and whether the client's copy of a
// reply is still the current one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The value of the header field called name (letters compared without
// regard to case) in a header block (the request line, the header lines,
// the empty line), without the blanks around it; the last one when the
// field occurs more than once; none when it is absent.
std::optional<std::string_view> headerField(std::string_view headerBlock, std::string_view name);

// The address of the client a request comes from. peer is the address the
// connection comes from. Only a connection from the loopback address (a
// proxy on this computer, such as the nginx of packaging/) may name
// another client: then the last address in its X-Forwarded-For, the one
// the proxy itself added, is the client, when it is an IPv4 or IPv6
// address. Anything else, and every connection from elsewhere, leaves the
// peer: a client on the network cannot choose the address its session is
// bound to. Pages compare sessions against this address alone
// (WWWconnection::peerAddress).
std::string clientAddress(const std::string& peer, std::string_view forwardedFor);

// Whether an If-None-Match value names the entity tag tag (weak comparison,
// as a conditional GET asks), or is "*".
bool entityTagMatches(std::string_view ifNoneMatch, std::string_view tag);
