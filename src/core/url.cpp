/*
 * Takes URLs apart as text to compare origins, recognise loopback hosts and decide whether a
 * redirect may be followed. schemeColon and hostAndPort find the pieces, and urlScheme, urlHost
 * and urlOrigin turn them into lower-case strings, empty when the piece cannot be read. Numeric
 * hosts are turned into address values first, so that different spellings of one address get the
 * same answer. redirectRefusal joins the parts: it resolves the location against the current URL
 * and then judges the scheme and host of the result.
 */
#include "core/url.h"

#include <array>

#include "core/ascii.h"
#include "core/terminal_text.h"

namespace brackle {

namespace {

// Where the scheme's ":" is, when the text begins with a scheme (ALPHA *(ALPHA / DIGIT / + - .)).
std::size_t schemeColon(std::string_view url) {
    // A scheme needs a letter first. Since only the characters up to ":" are looked at,
    // "localhost:8080" counts as having the scheme "localhost".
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

// The authority of an absolute URL without its user information, or nothing.
std::optional<std::string_view> hostAndPort(std::string_view url) {
    std::size_t colon = schemeColon(url);
    // Without "//" there is no authority, so "mailto:a" yields nothing.
    if (colon == std::string_view::npos || url.substr(colon + 1, 2) != "//") return std::nullopt;
    std::string_view authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // Runs before the user information is cut off, so a backslash or blank there also rejects the
    // URL.
    if (!plainAuthority(authority)) return std::nullopt;
    // The last "@" ends the user information: "a@b@host:81" leaves "host:81".
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return authority;
}

int digitValue(char c) {
    if (isAsciiDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Larger than any base in use, so the callers' range tests reject the character.
    return 99;
}

// One part of a numeric IPv4 host as inet_aton reads it: "0x" then hex, a leading "0" then octal,
// else decimal. Nothing for an empty part, a stray digit or a value past 32 bits.
std::optional<std::uint64_t> ipv4Part(std::string_view part) {
    unsigned base = 10;
    // A bare "0x" does not get in here; it goes to the octal branch, where "x" is no digit.
    if (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
    } else if (part.size() > 1 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
        const unsigned digit = static_cast<unsigned>(digitValue(c));
        if (digit >= base) return std::nullopt;
        value = value * base + digit;
        // Checked after each digit, so value stays far below 64 bits however long the part is.
        if (value > 0xFFFFFFFFULL) return std::nullopt;
    }
    return value;
}

// The sixteen bytes of an IPv6 address written between brackets (no zone), or nothing.
std::optional<std::array<std::uint8_t, 16>> ipv6Bytes(std::string_view text) {
    std::array<std::uint8_t, 16> bytes{};
    std::array<std::uint16_t, 8> groups{};
    int count = 0;
    int gap = -1;  // where "::" stands, in groups
    // A leading "::" is taken off first because the loop expects a group at the start of text; a
    // single leading ":" therefore shows up as an empty group and is refused.
    if (text.starts_with("::")) {
        gap = 0;
        text.remove_prefix(2);
    }
    while (!text.empty()) {
        if (count == 8) return std::nullopt;
        const std::size_t end = text.find(':');
        std::string_view group = text.substr(0, end);
        if (group.find('.') != std::string_view::npos) {
            // An IPv4 address in the last 32 bits, written as four decimal parts.
            if (end != std::string_view::npos || count > 6) return std::nullopt;
            std::uint32_t address = 0;
            int parts = 0;
            // Running while start equals the size lets a trailing dot appear as an empty part,
            // which is refused.
            for (std::size_t start = 0; start <= group.size(); ++parts) {
                std::size_t dot = group.find('.', start);
                if (dot == std::string_view::npos) dot = group.size();
                std::string_view part = group.substr(start, dot - start);
                // Stricter than ipv4Part: leading zeros are refused, so no part can be taken for
                // octal.
                if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
                unsigned value = 0;
                for (char c : part) {
                    if (!isAsciiDigit(c)) return std::nullopt;
                    value = value * 10 + static_cast<unsigned>(c - '0');
                }
                if (value > 255 || parts == 4) return std::nullopt;
                address = (address << 8) | value;
                start = dot + 1;
            }
            if (parts != 4) return std::nullopt;
            groups[count++] = static_cast<std::uint16_t>(address >> 16);
            groups[count++] = static_cast<std::uint16_t>(address & 0xFFFF);
            text = {};
            break;
        }
        if (group.empty() || group.size() > 4) return std::nullopt;
        unsigned value = 0;
        for (char c : group) {
            if (digitValue(c) > 15) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digitValue(c));
        }
        groups[count++] = static_cast<std::uint16_t>(value);
        if (end == std::string_view::npos) {
            text = {};
        } else if (text.substr(end, 2) == "::") {
            // A second "::" would leave it open how many zero groups each one stands for.
            if (gap >= 0) return std::nullopt;
            gap = count;
            text.remove_prefix(end + 2);
        } else {
            text.remove_prefix(end + 1);
            if (text.empty()) return std::nullopt;  // a single trailing ":"
        }
    }
    // Without "::" all eight groups must be written; with it at most seven, so that it stands for
    // at least one zero group.
    if (gap < 0 ? count != 8 : count > 7) return std::nullopt;
    std::array<std::uint16_t, 8> full{};
    const int tail = gap < 0 ? 0 : count - gap;
    for (int i = 0; i < count; ++i) {
        // Groups after the gap move to the end and the middle stays zero. For "1::2:3" gap is 1,
        // count is 3 and tail is 2, so the groups land at 0, 6 and 7.
        const int at = (gap >= 0 && i >= gap) ? 8 - tail + (i - gap) : i;
        full[static_cast<std::size_t>(at)] = groups[static_cast<std::size_t>(i)];
    }
    for (std::size_t i = 0; i < 8; ++i) {
        // High byte first, the order in which isLoopbackHost reads the bytes.
        bytes[2 * i] = static_cast<std::uint8_t>(full[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(full[i] & 0xFF);
    }
    return bytes;
}

}  // namespace

std::string urlScheme(std::string_view url) {
    std::size_t colon = schemeColon(url);
    return colon == std::string_view::npos ? std::string() : asciiLowered(url.substr(0, colon));
}

std::string urlHost(std::string_view url) {
    std::optional<std::string_view> authority = hostAndPort(url);
    if (!authority) return {};
    // An IPv6 host keeps its brackets, because its own colons would otherwise look like the start
    // of a port. Without a closing bracket the host is empty.
    if (!authority->empty() && authority->front() == '[') {
        std::size_t close = authority->find(']');
        return close == std::string_view::npos ? std::string() : asciiLowered(authority->substr(0, close + 1));
    }
    return asciiLowered(authority->substr(0, authority->find(':')));
}

std::string urlOrigin(std::string_view url) {
    const std::string host = urlHost(url);
    if (host.empty()) return {};
    const std::string scheme = urlScheme(url);
    // A non-empty host means hostAndPort succeeded, so the result can be used directly. The host's
    // length marks where the port begins, which relies on lower-casing not changing the length.
    std::string_view port = hostAndPort(url)->substr(host.size());
    if (port.starts_with(":")) port.remove_prefix(1);
    while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
    std::string written(port);
    if (written.empty()) written = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
    return scheme + "://" + host + ":" + written;
}

// Reads one to four parts, as inet_aton does, so "127.1", "0x7f.1" and "2130706433" all give
// 127.0.0.1. A name that is not numeric yields nothing.
std::optional<std::uint32_t> ipv4Number(std::string_view host) {
    if (host.empty() || host.back() == '.') return std::nullopt;
    std::array<std::uint64_t, 4> parts{};
    std::size_t count = 0;
    for (std::size_t start = 0; start <= host.size();) {
        if (count == 4) return std::nullopt;
        std::size_t dot = host.find('.', start);
        if (dot == std::string_view::npos) dot = host.size();
        std::optional<std::uint64_t> part = ipv4Part(host.substr(start, dot - start));
        if (!part) return std::nullopt;
        parts[count++] = *part;
        start = dot + 1;
    }
    // Every part but the last is one byte; the last fills the bytes that are left.
    std::uint64_t address = 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (parts[i] > 255) return std::nullopt;
        address |= parts[i] << (8 * (3 - i));
    }
    // The last part gets the bytes the others leave: "127.1" has two parts, so 24 bits remain, and
    // one part alone gets all 32. The limit below is shifted in 64 bits because a shift by 32
    // would not fit a 32-bit value.
    const unsigned lastBits = static_cast<unsigned>(8 * (5 - count));
    if (parts[count - 1] >= (std::uint64_t{1} << lastBits)) return std::nullopt;
    return static_cast<std::uint32_t>(address | parts[count - 1]);
}

std::string dottedIpv4(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Expects the host in the form urlHost returns, lower case and with brackets around IPv6;
// "LOCALHOST" does not match.
bool isLoopbackHost(std::string_view host) {
    if (host == "localhost") return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const auto bytes = ipv6Bytes(host.substr(1, host.size() - 2));
        // Text that does not parse, such as an address with a "%" zone, counts as not loopback.
        if (!bytes) return false;
        const std::array<std::uint8_t, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        if (*bytes == one) return true;
        // ::ffff:127.x.y.z reaches the IPv4 loopback through a dual-stack socket.
        for (std::size_t i = 0; i < 10; ++i) {
            if ((*bytes)[i] != 0) return false;
        }
        // The mapped IPv4 address starts at byte 12, and the whole 127 block counts, not just
        // 127.0.0.1.
        return (*bytes)[10] == 0xFF && (*bytes)[11] == 0xFF && (*bytes)[12] == 127;
    }
    const std::optional<std::uint32_t> address = ipv4Number(host);
    return address && (*address >> 24) == 127;
}

bool hasBlankOrControl(std::string_view url) {
    // Bytes are read as unsigned so that those of non-ASCII characters do not turn negative and
    // pass as controls below 0x20.
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) return true;
    }
    return hasTerminalControl(url);
}

bool isProtectedUrl(std::string_view url) {
    std::string scheme = urlScheme(url);
    if (scheme == "https") return true;
    // A host that cannot be read is empty and so not loopback, which leaves such an http URL
    // unprotected.
    return scheme == "http" && isLoopbackHost(urlHost(url));
}

std::string resolveReference(std::string_view base, std::string_view location) {
    // A location with its own scheme is already absolute and owes nothing to base.
    if (!urlScheme(location).empty()) return std::string(location);
    const std::string scheme = urlScheme(base);
    if (location.starts_with("//")) return scheme + ":" + std::string(location);
    // Skipping past "://" keeps its slashes from being taken for the start of the path.
    const std::size_t authorityStart = base.find("://") == std::string_view::npos ? 0 : base.find("://") + 3;
    const std::size_t pathStart = base.find_first_of("/?#", authorityStart);
    const std::string origin(base.substr(0, pathStart));
    if (location.starts_with("/")) return origin + std::string(location);
    std::string_view path = pathStart == std::string_view::npos ? std::string_view("/") : base.substr(pathStart);
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty()) path = "/";
    if (location.empty() || location.front() == '#') return origin + std::string(path);
    if (location.front() == '?') return origin + std::string(path) + std::string(location);
    // Replaces what follows the last slash: base path "/a/b" with location "c" gives "/a/c". path
    // begins with "/" here, so rfind finds one.
    return origin + std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
}

std::optional<RedirectRefusal> redirectRefusal(std::string_view from, std::string_view location) {
    // The tests below look at the resolved target, so a relative location is judged with the
    // scheme and host it inherits.
    const std::string target = resolveReference(from, location);
    const std::string scheme = urlScheme(target);
    if (scheme != "http" && scheme != "https") return RedirectRefusal::OtherProtocol;
    if (urlScheme(from) == "https" && scheme == "http") return RedirectRefusal::Downgrade;
    // Only http targets can fail here, those whose host is not loopback; an https target passes
    // whatever from is.
    if (!isProtectedUrl(target)) return RedirectRefusal::CleartextElsewhere;
    return std::nullopt;
}

bool isRedirectAllowed(std::string_view from, std::string_view location) {
    return !redirectRefusal(from, location).has_value();
}

}  // namespace brackle
