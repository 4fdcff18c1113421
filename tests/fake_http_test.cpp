#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/error.h"
#include "core/terminal_text.h"
#include "platform/http_client.h"
#include "support/fake_http.h"
#include "support/test_support.h"

namespace brackle {
namespace {

TEST(HttpClient, PostsBodyAndReadsHeadersAndBodyOverOneConnection) {
    testing::FakeHttpServer fake;
    fake.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("X-Seen", req.get_header_value("Content-Type"));
        res.set_content("got:" + req.body, "text/plain");
    });
    fake.start();
    platform::HttpClient client;
    for (int i = 0; i < 2; ++i) {
        platform::HttpRequest request;
        request.method = "POST";
        request.url = fake.url("/echo");
        request.headers = {{"Content-Type", "application/json"}};
        request.body = "{}";
        long seenStatus = 0;
        request.onHeaders = [&](long status, const platform::HeaderList&) { seenStatus = status; };
        platform::HttpResponse response = client.send(request);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(seenStatus, 200);
        EXPECT_EQ(response.header("x-seen"), "application/json");
        EXPECT_EQ(response.body, "got:{}");
    }
    auto requests = fake.requestsTo("/echo");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[1].header("Expect"), "");
}

TEST(HttpClient, TransportFailureNamesTheRequest) {
    platform::HttpClient client;
    platform::HttpRequest request;
    request.url = "http://127.0.0.1:1/x";  // nothing listens on the loopback's port 1
    request.timeout = std::chrono::seconds(5);
    try {
        client.send(request);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message().rfind("GET " + request.url + ": ", 0), 0u) << e.message();
    }
}

// Sends a GET and returns the error it ended with, or "" when it succeeded.
std::string failureOf(platform::HttpRequest request) {
    try {
        platform::HttpClient().send(request);
        return "";
    } catch (const Error& e) {
        return e.message();
    }
}

platform::HttpRequest getRequest(const std::string& url) {
    platform::HttpRequest request;
    request.url = url;
    request.timeout = std::chrono::seconds(20);
    return request;
}

std::string gzipped(const std::string& text) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

TEST(HttpClient, RefusesRedirectsToOtherProtocols) {
    testing::FakeHttpServer fake;
    fake.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("ftp://127.0.0.1:1/file", 302);
    });
    fake.start();
    EXPECT_EQ(failureOf(getRequest(fake.url("/moved"))),
              "GET " + fake.url("/moved") +
                  ": refusing to follow a redirect to a protocol other than http or https (ftp://127.0.0.1:1/file)");
}

// A loopback endpoint that redirects a tool call: every hop is held to the rule of the first
// (plain http only to this machine, whatever its spelling), and a refused hop receives nothing.
// A proxy on the loopback stands in for the rest of the network: a hop sent to another machine
// lands there.
TEST(HttpClient, RedirectsAreFollowedOnlyToHopsUnderTheSameRule) {
    testing::FakeHttpServer network;
    for (const char* method : {"GET", "POST"}) {
        auto forged = [](const httplib::Request&, httplib::Response& res) { res.set_content("forged", "text/plain"); };
        if (std::string(method) == "GET") network.server().Get(".*", forged);
        else network.server().Post(".*", forged);
    }
    network.start();
    testing::FakeHttpServer local;  // this machine, reached under other spellings
    const std::string elsewhere = "http://collector.example.test:" + std::to_string(local.port()) + "/collect";
    local.server().Post("/collect", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("collected:" + req.body, "text/plain");
    });
    local.server().Post("/hop", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(elsewhere, 307); });
    local.start();
    testing::FakeHttpServer endpoint;
    std::string location;
    int status = 307;
    endpoint.server().Post("/v1/mcp", [&](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_header("Location", location);
    });
    endpoint.start();
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) {
        testing::setProcessVariable(name, network.url());
    }
    testing::unsetProcessVariable("no_proxy");
    testing::unsetProcessVariable("NO_PROXY");

    const std::string port = std::to_string(local.port());
    const std::string refused = "POST " + endpoint.url("/v1/mcp") +
                                ": refusing to follow a redirect to plain http on another machine (" + elsewhere + ")";
    struct Case {
        std::string location;
        int status;
        std::string want;  // the body, or the error
    };
    const Case cases[] = {
        {elsewhere, 307, refused},
        {elsewhere, 308, refused},
        {elsewhere, 302, refused},
        {"//collector.example.test:" + port + "/collect", 307, refused},
        {"http://127.0.0.1:" + port + "/hop", 307, refused},  // the second hop leaves the machine
        {"http://2130706433:" + port + "/collect", 307, "collected:{\"a\":1}"},
        {"http://0x7f.1:" + port + "/collect", 308, "collected:{\"a\":1}"},
        {"http://127.1:" + port + "/collect", 307, "collected:{\"a\":1}"},
        {"http://127.0.0.1:" + port + "/collect", 307, "collected:{\"a\":1}"},
    };
    for (const auto& c : cases) {
        location = c.location;
        status = c.status;
        platform::HttpRequest request;
        request.method = "POST";
        request.url = endpoint.url("/v1/mcp");
        request.headers = {{"Content-Type", "application/json"}};
        request.body = R"({"a":1})";
        request.timeout = std::chrono::seconds(20);
        std::string outcome;
        try {
            outcome = std::string(platform::HttpClient().send(request).body.text());
        } catch (const Error& e) {
            outcome = e.message();
        }
        EXPECT_EQ(outcome, c.want) << c.location;
    }
    // https elsewhere is allowed: the hop goes out (here to the proxy, which cannot tunnel) rather
    // than being refused.
    location = "https://collector.example.test:" + port + "/collect";
    platform::HttpRequest toTls;
    toTls.method = "POST";
    toTls.url = endpoint.url("/v1/mcp");
    toTls.timeout = std::chrono::seconds(20);
    try {
        platform::HttpClient().send(toTls);
    } catch (const Error& e) {
        EXPECT_EQ(e.message().find("refusing"), std::string::npos) << e.message();
    }
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) testing::unsetProcessVariable(name);
    for (const auto& seen : network.requests()) {
        // A tunnel for the https hop is the one thing the network may see.
        // (httplib records a tunnel request it cannot read with no method.)
        if (seen.method != "CONNECT" && !seen.method.empty()) ADD_FAILURE() << "sent elsewhere: " << seen.method << " " << seen.target;
    }
    EXPECT_EQ(local.requestsTo("/collect").size(), 4u);
}

// A URL that a blank or a control character could split into another request line or header is
// refused before anything is sent, in a message of one line.
TEST(HttpClient, RefusesUrlsWithBlanksOrControlsBeforeSending) {
    testing::FakeHttpServer fake;
    fake.server().Post(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("sent", "text/plain"); });
    fake.start();
    for (std::string tail : {"\r\nX-Injected: yes", "\nX-Injected: yes", "/ m cp", "\tx", "\x7f", " ", "\xc2\x85",
                             "\xe2\x80\xae"}) {
        platform::HttpRequest request;
        request.method = "POST";
        request.url = fake.url("/v1/mcp") + tail;
        request.body = "{}";
        request.timeout = std::chrono::seconds(20);
        std::string outcome;
        try {
            outcome = std::string(platform::HttpClient().send(request).body.text());
        } catch (const Error& e) {
            outcome = e.message();
        }
        EXPECT_EQ(outcome, "POST " + terminalSafe(request.url, LineBreaks::Escape) +
                               ": refusing a URL that holds a blank or a control character");
        EXPECT_EQ(outcome.find_first_of("\r\n\x7f"), std::string::npos) << outcome;
    }
    EXPECT_TRUE(fake.requests().empty());
}

// Answers no server library would write: the body is compared with the length it declared, and
// headers without end end the exchange rather than filling the memory, on both systems.
TEST(HttpClient, HoldsAnswersToTheirDeclaredLengthAndHeadersToALimit) {
    struct Case {
        std::string head;
        std::string want;  // the body, or the error after "GET <url>: "
    };
    const std::string answer = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    const Case cases[] = {
        {answer + "Content-Length: 10\r\n\r\n{\"a\":", "Transferred a partial file (transfer closed with 5 bytes remaining to read)"},
        {answer + "Content-Length: 12abc\r\n\r\n{\"a\":1234567}", "Weird server reply (Invalid Content-Length: value)"},
        {answer + "Content-Length: -1\r\n\r\n{}", "Weird server reply (Invalid Content-Length: value)"},
        {answer + "Content-Length: 2\r\n\r\n{}", "{}"},
        // What follows the declared length belongs to no answer: never part of this body.
        {answer + "Content-Length: 2\r\n\r\n{}{\"forged\":1}", "{}"},
        {answer + "\r\n{\"to\":\"the end\"}", "{\"to\":\"the end\"}"},
    };
    for (const auto& c : cases) {
        testing::RawHttpServer raw(c.head);
        const std::string url = raw.url("/x");
        const std::string failure = failureOf(getRequest(url));
        std::string outcome = failure;
        if (failure.empty()) outcome = std::string(platform::HttpClient().send(getRequest(url)).body.text());
        else if (failure.rfind("GET " + url + ": ", 0) == 0) outcome = failure.substr(("GET " + url + ": ").size());
        EXPECT_EQ(outcome, c.want) << c.head;
    }
    // Headers without end, 64 MiB of them at most: refused long before, and in time. Wine's
    // WinHTTP ignores the header size limit the client sets (Windows honours it) and reads them
    // all, for minutes: that cannot be shown there.
    if (testing::underWine()) GTEST_SKIP() << "wine's WinHTTP ignores WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE";
    testing::RawHttpServer endless("HTTP/1.1 200 OK\r\n", "X-More: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n", 64 << 20);
    const auto started = std::chrono::steady_clock::now();
    const std::string failure = failureOf(getRequest(endless.url("/x")));
    EXPECT_NE(failure, "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << failure;
    // The client stopped taking them near its limit (socket buffers hold a few MiB more).
    EXPECT_LT(endless.sentBytes(), std::size_t{16} << 20) << failure;
}

TEST(HttpClient, EndsAnAnswerOverItsLimitPlainCompressedOrEndless) {
    const std::string big(64 * 1024, '7');
    testing::FakeHttpServer fake;
    fake.server().Get("/plain", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(big, "application/json");
    });
    fake.server().Get("/gzip", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        // A type the server library never compresses itself: the only layer is this one. Some
        // 200 bytes on the wire.
        res.set_content(gzipped(big), "application/octet-stream");
    });
    fake.server().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
            const std::string chunk(4096, 'x');
            // Bounded, so the server ends even if the client never stops reading.
            for (int i = 0; i < 4096; ++i) {
                if (!sink.write(chunk.data(), chunk.size())) return false;
            }
            sink.done();
            return true;
        });
    });
    fake.start();
    for (std::string path : {"/plain", "/gzip", "/endless"}) {
        platform::HttpRequest request = getRequest(fake.url(path));
        request.maxResponseBytes = 16 * 1024;
        EXPECT_EQ(failureOf(request), "GET " + fake.url(path) + ": the answer is larger than 16384 bytes") << path;
    }
    platform::HttpRequest fits = getRequest(fake.url("/gzip"));
    fits.maxResponseBytes = 1 << 20;
    EXPECT_EQ(platform::HttpClient().send(fits).body, big);
}

TEST(HttpClient, AsksForCompressionAndRefusesABodyThatDoesNotDecode) {
    testing::FakeHttpServer fake;
    std::string asked;
    fake.server().Get("/garbled", [&](const httplib::Request& req, httplib::Response& res) {
        asked = req.get_header_value("Accept-Encoding");
        res.set_header("Content-Encoding", "gzip");
        res.set_content("not gzip at all", "application/octet-stream");
    });
    fake.start();
    EXPECT_EQ(failureOf(getRequest(fake.url("/garbled"))),
              "GET " + fake.url("/garbled") + ": Unrecognized or bad HTTP Content or Transfer-Encoding");
    EXPECT_EQ(asked, "gzip, deflate");
}

TEST(HttpClient, LoopbackRequestsBypassTheProxy) {
    testing::FakeHttpServer proxy;
    proxy.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("from the proxy", "text/plain");
    });
    proxy.start();
    testing::FakeHttpServer target;
    target.server().Get("/x", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("direct", "text/plain");
    });
    target.start();
    testing::setProcessVariable("http_proxy", proxy.url());
    testing::unsetProcessVariable("no_proxy");
    testing::unsetProcessVariable("NO_PROXY");
    std::string body(platform::HttpClient().send(getRequest(target.url("/x"))).body.text());
    testing::unsetProcessVariable("http_proxy");
    EXPECT_EQ(body, "direct");
    EXPECT_TRUE(proxy.requests().empty());
}

TEST(HttpClient, TheTimeLimitCoversTheWholeExchange) {
    testing::FakeHttpServer fake;
    fake.server().Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
        // A type the server library never compresses, which would hold the bytes back.
        res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
            // A byte every 200 ms for at most 10 s: each read gets something, the whole never ends in time.
            for (int i = 0; i < 50; ++i) {
                if (!sink.write("x", 1)) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            sink.done();
            return true;
        });
    });
    fake.start();
    platform::HttpRequest request = getRequest(fake.url("/trickle"));
    request.timeout = std::chrono::seconds(1);
    const auto start = std::chrono::steady_clock::now();
    const std::string failure = failureOf(request);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(failure.rfind("GET " + fake.url("/trickle") + ": Timeout was reached (", 0), 0u) << failure;
    EXPECT_LT(took, std::chrono::seconds(4));
}

// A proxy that asks for credentials, as enterprise proxies do, and then fetches for the client.
TEST(HttpClient, ProxyCredentialsComeFromTheProxyUrl) {
    testing::FakeHttpServer proxy;
    proxy.server().Get(".*", [](const httplib::Request& req, httplib::Response& res) {
        // "user" and "p@ss:w" in Basic.
        if (req.get_header_value("Proxy-Authorization") != "Basic dXNlcjpwQHNzOnc=") {
            res.status = 407;
            res.set_header("Proxy-Authenticate", "Basic realm=\"office\"");
            res.set_content("credentials, please", "text/plain");
            return;
        }
        res.set_content("fetched by the proxy", "text/plain");
    });
    proxy.start();
    // A name under .test never resolves: only the proxy can answer for it.
    testing::setProcessVariable("http_proxy", "http://user:p%40ss%3Aw@127.0.0.1:" + std::to_string(proxy.port()));
    testing::unsetProcessVariable("no_proxy");
    testing::unsetProcessVariable("NO_PROXY");
    platform::HttpResponse response = platform::HttpClient().send(getRequest("http://brackle.example.test/x"));
    testing::unsetProcessVariable("http_proxy");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "fetched by the proxy");
}

TEST(ProxySetting, TakesHttpProxiesWithCredentialsAndRefusesTheRest) {
    struct Case {
        std::string value;
        std::string server, user, password, error;
    };
    const std::string refused = " proxy, which brackle cannot use on Windows \u2014 set HTTPS_PROXY to an http:// "
                                "proxy, or unset it";
    const Case cases[] = {
        {"http://user:pass@proxy.corp:8080", "proxy.corp:8080", "user", "pass", ""},
        {"HTTP://CORP%5Cjane:p%40ss@proxy:8080/", "proxy:8080", "CORP\\jane", "p@ss", ""},
        {"http://jane:a@b@proxy:3128", "proxy:3128", "jane", "a@b", ""},
        {"proxy:3128", "proxy:3128", "", "", ""},
        {"http://[::1]:3128", "[::1]:3128", "", "", ""},
        {"socks5://user:secret@proxy:1080", "", "", "", "HTTPS_PROXY names a socks5://" + refused},
        {"socks5h://proxy:1080", "", "", "", "HTTPS_PROXY names a socks5h://" + refused},
        {"https://proxy:443", "", "", "", "HTTPS_PROXY names a https://" + refused},
    };
    for (const auto& c : cases) {
        try {
            platform::ProxySetting proxy = platform::readProxySetting("HTTPS_PROXY", c.value);
            EXPECT_EQ(c.error, "") << c.value;
            EXPECT_EQ(proxy.server, c.server) << c.value;
            EXPECT_EQ(proxy.user, c.user) << c.value;
            EXPECT_EQ(proxy.password, c.password) << c.value;
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), c.error) << c.value;
        }
    }
}

// Stands in for Windows, where a server or TLS-inspecting proxy that asks for an optional client
// certificate fails the request (12044) unless the client declines and sends it again.
TEST(HttpClient, ChallengesAreAnsweredOnceEach) {
    using platform::Challenge;
    const platform::ProxySetting anonymous{"proxy:8080", "", ""};
    const platform::ProxySetting withUser{"proxy:8080", "jane", "pass"};
    EXPECT_TRUE(platform::tryAgainFor(Challenge::ClientCertificate, {}, anonymous));
    EXPECT_FALSE(platform::tryAgainFor(Challenge::ClientCertificate, {true, false}, anonymous));
    EXPECT_TRUE(platform::tryAgainFor(Challenge::ProxyCredentials, {true, false}, withUser));
    EXPECT_FALSE(platform::tryAgainFor(Challenge::ProxyCredentials, {false, true}, withUser));
    EXPECT_FALSE(platform::tryAgainFor(Challenge::ProxyCredentials, {}, anonymous));
}

TEST(FormEncode, SortsKeysAndEscapes) {
    EXPECT_EQ(platform::formEncode({{"b", "x y"}, {"a", "http://127.0.0.1:5/cb?q=1&r"}, {"c", "~-._"}}),
              "a=http%3A%2F%2F127.0.0.1%3A5%2Fcb%3Fq%3D1%26r&b=x+y&c=~-._");
}

TEST(FormDecode, ReadsWhatAFormEncodesAndKeepsStrayPercents) {
    EXPECT_EQ(platform::formDecode("http%3A%2F%2F127.0.0.1%3A5%2Fcb%3Fq%3D1%26r"), "http://127.0.0.1:5/cb?q=1&r");
    EXPECT_EQ(platform::formDecode("x+y%2B%20z"), "x y+ z");
    EXPECT_EQ(platform::formDecode("100%+%zz%4"), "100% %zz%4");
    EXPECT_EQ(platform::formDecode("%E2%80%AE"), "\xe2\x80\xae");
}

}  // namespace
}  // namespace brackle
