#include <gtest/gtest.h>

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
        {"ftp://127.0.0.1/v1/mcp", false},
        {"127.0.0.1:8080/v1/mcp", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isProtectedUrl(c.url), c.want) << c.url;
}

TEST(Url, RedirectsNeverLeaveHttpOrHttpsNorDropTls) {
    struct Case {
        const char* from;
        const char* location;
        bool want;
    };
    const Case cases[] = {
        {"https://a.example/v1/mcp", "https://b.example/v1/mcp", true},
        {"https://a.example/v1/mcp", "/elsewhere", true},
        {"https://a.example/v1/mcp", "//b.example/v1/mcp", true},
        {"http://127.0.0.1/v1/mcp", "https://a.example/v1/mcp", true},
        {"http://127.0.0.1/v1/mcp", "http://127.0.0.1:9/v1/mcp", true},
        {"https://a.example/v1/mcp", "http://b.example/v1/mcp", false},
        {"https://a.example/v1/mcp", "HTTP://a.example/v1/mcp", false},
        {"http://127.0.0.1/v1/mcp", "file:///etc/passwd", false},
        {"http://127.0.0.1/v1/mcp", "gopher://127.0.0.1/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isRedirectAllowed(c.from, c.location), c.want) << c.from << " " << c.location;
}

}  // namespace
}  // namespace brackle
