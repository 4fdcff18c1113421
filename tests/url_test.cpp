/*
 * Pins down which URLs a request may go to: which ones count as protected, which hosts mean this
 * machine, how a redirect's location is resolved against its base, and which redirects are
 * refused. Most tests walk a table and print the row's input on failure, so a broken row names
 * itself. Spellings such as 2130706433 and [::1] recur across the tables, which holds the host,
 * URL and redirect checks to the same answers. The tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include <optional>

#include "core/url.h"

namespace brackle {
namespace {

TEST(Url, ProtectedMeansHttpsOrPlainHttpToThisMachine) {
    struct Case {
        const char* url;
        bool want;
    };
    const Case cases[] = {
        {"https://api.example.com/v1/mcp", true},
        {"HTTPS://api.example.com/v1/mcp", true},
        {"http://127.0.0.1:8080/v1/mcp", true},
        {"http://127.3.4.5/v1/mcp", true},
        {"http://LOCALHOST:9/v1/mcp", true},
        {"http://[::1]:9/v1/mcp", true},
        {"http://user:pw@127.0.0.1/v1/mcp", true},
        {"http://api.example.com/v1/mcp", false},
        {"http://127.0.0.1.example.com/v1/mcp", false},
        {"http://127.0.0.1@example.com/v1/mcp", false},   // the host follows the "@"
        {"http://example.com\\@127.0.0.1/v1/mcp", false},  // read differently by other parsers
        {"http://[::2]/v1/mcp", false},
        {"http://2130706433:9/v1/mcp", true},  // 127.0.0.1 as one number
        {"http://[0:0:0:0:0:0:0:1]:9/v1/mcp", true},
        {"ftp://127.0.0.1/v1/mcp", false},
        {"127.0.0.1:8080/v1/mcp", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isProtectedUrl(c.url), c.want) << c.url;
}

// Every spelling a URL parser or inet_aton reads as an address in 127.0.0.0/8 is this machine;
// anything a resolver might look up, or that reads as another address, is not.
TEST(Url, LoopbackIsDecidedOnceForEverySpelling) {
    struct Case {
        // The host alone, without scheme, user info or port; IPv6 addresses keep their brackets.
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        {"localhost", true},
        {"127.0.0.1", true},
        {"127.255.255.254", true},
        {"127.1", true},
        {"127.0.1", true},
        {"2130706433", true},
        {"0x7f000001", true},
        {"0X7F.1", true},
        {"0x7f.0.0.1", true},
        {"0177.0.0.1", true},
        {"0177.1", true},
        {"017700000001", true},
        {"[::1]", true},
        {"[0:0:0:0:0:0:0:1]", true},
        {"[0::1]", true},
        {"[::ffff:127.0.0.1]", true},
        {"[::ffff:7f00:1]", true},
        {"128.0.0.1", false},
        {"126.255.255.255", false},
        {"2130706431", false},    // 126.255.255.255
        {"4294967295", false},
        {"4294967296", false},    // past 32 bits
        {"08.0.0.1", false},      // not octal, not decimal
        {"0x.1", false},
        {"127.0.0.1.", false},    // a trailing dot is a name for some resolvers
        {"127..1", false},
        {"127.0.0.0.1", false},
        {"127.256.0.1", false},
        {"127.0.65536", false},
        {"127.0.0.1.example.com", false},
        {"localhost.", false},
        {"foo.localhost", false},
        {"0", false},
        {"", false},
        {"[::2]", false},
        {"[::1%25lo]", false},
        {"[::ffff:128.0.0.1]", false},
        {"[::1::]", false},
        {"[1:2:3:4:5:6:7:8:9]", false},
        {"::1", false},           // an IPv6 address is bracketed in a URL
    };
    for (const auto& c : cases) EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
    EXPECT_EQ(dottedIpv4(*ipv4Number("0x7f.1")), "127.0.0.1");
    EXPECT_EQ(dottedIpv4(*ipv4Number("2130706433")), "127.0.0.1");
    // Not limited to loopback: octal 0300 is 192, 0250 is 168, and the final 1 fills the low 16
    // bits as 0.1.
    EXPECT_EQ(dottedIpv4(*ipv4Number("0300.0250.1")), "192.168.0.1");
}

TEST(Url, RedirectTargetsAreResolvedAsBrowsersDo) {
    struct Case {
        const char* base;
        const char* location;
        const char* want;
    };
    // The less the location spells out, the more comes from the base. "//b.example/x" takes only
    // the scheme, "/x" also keeps the host but drops the old query, "?r=2" keeps the path too, and
    // "other" replaces just the last segment, mcp. A base without a path gets a slash first.
    const Case cases[] = {
        {"http://127.0.0.1:5/v1/mcp", "http://b.example/x", "http://b.example/x"},
        {"http://127.0.0.1:5/v1/mcp", "//b.example/x", "http://b.example/x"},
        {"https://a.example/v1/mcp?q=1", "/x", "https://a.example/x"},
        {"https://a.example/v1/mcp?q=1", "?r=2", "https://a.example/v1/mcp?r=2"},
        {"https://a.example/v1/mcp", "other", "https://a.example/v1/other"},
        {"https://a.example", "other", "https://a.example/other"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolveReference(c.base, c.location), c.want) << c.base << " " << c.location;
}

// The rule of every hop: https anywhere, plain http only to this machine, and never down from https.
TEST(Url, RedirectsKeepEveryHopUnderTheRuleOfTheFirst) {
    using R = RedirectRefusal;
    struct Case {
        const char* from;
        const char* location;
        // Empty when the redirect may be followed, otherwise the reason it is refused.
        std::optional<RedirectRefusal> want;
    };
    const Case cases[] = {
        {"https://a.example/v1/mcp", "https://b.example/v1/mcp", std::nullopt},
        {"https://a.example/v1/mcp", "/elsewhere", std::nullopt},
        {"https://a.example/v1/mcp", "//b.example/v1/mcp", std::nullopt},
        {"http://127.0.0.1/v1/mcp", "https://a.example/v1/mcp", std::nullopt},
        {"http://127.0.0.1/v1/mcp", "http://127.0.0.1:9/v1/mcp", std::nullopt},
        {"http://127.0.0.1/v1/mcp", "http://2130706433:9/collect", std::nullopt},
        {"http://127.0.0.1/v1/mcp", "http://[::1]:9/collect", std::nullopt},
        {"http://127.0.0.1/v1/mcp", "/collect", std::nullopt},
        {"http://127.0.0.1/v1/mcp", "http://collector.example/collect", R::CleartextElsewhere},
        {"http://127.0.0.1/v1/mcp", "//collector.example/collect", R::CleartextElsewhere},
        {"http://localhost/v1/mcp", "http://10.0.0.1/collect", R::CleartextElsewhere},
        {"http://127.0.0.1/v1/mcp", "http://127.0.0.1.example/collect", R::CleartextElsewhere},
        {"http://127.0.0.1/v1/mcp", "http://[::2]/collect", R::CleartextElsewhere},
        {"http://127.0.0.1/v1/mcp", "http://127.0.0.1\\@evil.example/collect", R::CleartextElsewhere},
        {"https://a.example/v1/mcp", "http://b.example/v1/mcp", R::Downgrade},
        {"https://a.example/v1/mcp", "HTTP://a.example/v1/mcp", R::Downgrade},
        {"https://a.example/v1/mcp", "http://127.0.0.1/v1/mcp", R::Downgrade},
        {"http://127.0.0.1/v1/mcp", "file:///etc/passwd", R::OtherProtocol},
        {"http://127.0.0.1/v1/mcp", "gopher://127.0.0.1/", R::OtherProtocol},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redirectRefusal(c.from, c.location), c.want) << c.from << " " << c.location;
        // An empty reason must mean allowed, so the two functions cannot drift apart.
        EXPECT_EQ(isRedirectAllowed(c.from, c.location), !c.want) << c.from << " " << c.location;
    }
}

TEST(Url, BlanksAndControlsAreFoundAnywhere) {
    // Beyond ASCII blanks and controls, this covers DEL (7f), the control U+0085 (c2 85), the
    // right-to-left override U+202E (e2 80 ae) and ff, a byte that never occurs in UTF-8.
    for (const char* url : {"http://127.0.0.1/v1/mcp\r\nX-Injected: yes", "http://127.0.0.1/v1/ m cp",
                            "http://127.0.0.1/v1/\tmcp", "http://127.0.0.1/v1/mcp\x7f", "http://127.0.0.1/v1/\xc2\x85mcp",
                            "http://127.0.0.1/v1/\xe2\x80\xaemcp", "http://127.0.0.1/v1/\xffmcp", "http://127.0.0.1/v1/\nmcp"}) {
        EXPECT_TRUE(hasBlankOrControl(url)) << url;
    }
    // Ordinary non-ASCII letters pass, and %20 is not decoded, so it counts as three printable
    // characters.
    EXPECT_FALSE(hasBlankOrControl("https://h\xc3\xa9.example/v1/mcp?q=%20"));
}

}  // namespace
}  // namespace brackle
