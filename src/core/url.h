#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brackle {

// The scheme of an absolute URL in lower case ("https"), or "" when the text has none.
std::string urlScheme(std::string_view url);

// The host of an absolute URL in lower case, brackets kept around an IPv6 address; "" when the
// URL has no authority or the authority holds characters a URL parser might read differently.
std::string urlHost(std::string_view url);

// scheme://host:port of an absolute URL, the port written out (80 and 443 by default), for telling
// whether two URLs share an origin; "" when the URL has no host.
std::string urlOrigin(std::string_view url);

// The IPv4 address that a host written as a number stands for, in every spelling that URL parsers
// and inet_aton accept: 127.0.0.1, 127.1, 2130706433, 0x7f.1, 0177.0.0.1; nothing for a name.
std::optional<std::uint32_t> ipv4Number(std::string_view host);

// The dotted form (a.b.c.d) of an IPv4 address.
std::string dottedIpv4(std::uint32_t address);

// True for a host that names this machine, the one test wherever loopback matters (plain http,
// the proxy bypass): localhost, 127.0.0.0/8 in any spelling ipv4Number reads, and [::1] (also
// written out in full, or as the IPv4-mapped [::ffff:127.x.y.z]).
bool isLoopbackHost(std::string_view host);

// True when the URL holds a byte a request line or a header could be split or changed by: a blank,
// an ASCII control (CR, LF, TAB, DEL...), a C1 or bidirectional control, or bytes that are not UTF-8.
bool hasBlankOrControl(std::string_view url);

// True when a URL may carry a credential: https anywhere, plain http only to a loopback host.
bool isProtectedUrl(std::string_view url);

// The absolute URL that a Location value (absolute, scheme-relative "//host/x", absolute-path
// "/x", query "?q" or relative "x") points to, seen from the absolute URL `base`.
std::string resolveReference(std::string_view base, std::string_view location);

// Why a redirect from the URL `from` to the Location value `location` may not be followed, or
// nothing when it may: only to http or https, never from https down to http, and every hop under
// the rule of isProtectedUrl (plain http only to this machine).
enum class RedirectRefusal { OtherProtocol, Downgrade, CleartextElsewhere };
std::optional<RedirectRefusal> redirectRefusal(std::string_view from, std::string_view location);

// True when redirectRefusal has no objection.
bool isRedirectAllowed(std::string_view from, std::string_view location);

}  // namespace brackle
