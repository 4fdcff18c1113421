#include "core/url.h"

#include "core/ascii.h"

namespace brackle {

namespace {

// Where the scheme's ":" is, when the text begins with a scheme (ALPHA *(ALPHA / DIGIT / + - .)).
std::size_t schemeColon(std::string_view url) {
    if (url.empty() || !isAsciiAlpha(url[0])) return std::string_view::npos;
    for (std::size_t i = 1; i < url.size(); ++i) {
        char c = url[i];
        if (c == ':') return i;
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return std::string_view::npos;
    }
    return std::string_view::npos;
}

// Parsers disagree about backslashes, blanks and control characters inside an authority (some
// read a backslash as a path separator), so a host is only trusted when none of them is there.
bool plainAuthority(std::string_view authority) {
    for (unsigned char c : authority) {
        if (c <= 0x20 || c >= 0x7F || c == '\\') return false;
    }
    return true;
}

}  // namespace

std::string urlScheme(std::string_view url) {
    std::size_t colon = schemeColon(url);
    return colon == std::string_view::npos ? std::string() : asciiLowered(url.substr(0, colon));
}

std::string urlHost(std::string_view url) {
    std::size_t colon = schemeColon(url);
    if (colon == std::string_view::npos || url.substr(colon + 1, 2) != "//") return {};
    std::string_view authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (!plainAuthority(authority)) return {};
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        return close == std::string_view::npos ? std::string() : asciiLowered(authority.substr(0, close + 1));
    }
    return asciiLowered(authority.substr(0, authority.find(':')));
}

bool isLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    if (host.substr(0, 4) != "127.") return false;
    return host.find_first_not_of("0123456789.") == std::string_view::npos;
}

bool isProtectedUrl(std::string_view url) {
    std::string scheme = urlScheme(url);
    if (scheme == "https") return true;
    return scheme == "http" && isLoopbackHost(urlHost(url));
}

bool isRedirectAllowed(std::string_view from, std::string_view location) {
    std::string target = urlScheme(location);
    if (target.empty()) target = urlScheme(from);
    if (target != "http" && target != "https") return false;
    return !(urlScheme(from) == "https" && target == "http");
}

}  // namespace brackle
