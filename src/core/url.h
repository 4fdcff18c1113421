#pragma once
#include <string>
#include <string_view>

namespace brackle {

// The scheme of an absolute URL in lower case ("https"), or "" when the text has none.
std::string urlScheme(std::string_view url);

// The host of an absolute URL in lower case, brackets kept around an IPv6 address; "" when the
// URL has no authority or the authority holds characters a URL parser might read differently.
std::string urlHost(std::string_view url);

// True for a host that names this machine: localhost, 127.0.0.0/8 written as digits and dots,
// and [::1].
bool isLoopbackHost(std::string_view host);

// True when a URL may carry a credential: https anywhere, plain http only to a loopback host.
bool isProtectedUrl(std::string_view url);

// True when a redirect from the URL `from` to the Location value `location` may be followed:
// only http and https targets, and never from https down to http. A Location without a scheme
// keeps the scheme of `from`.
bool isRedirectAllowed(std::string_view from, std::string_view location);

}  // namespace brackle
