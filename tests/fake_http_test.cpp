#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/error.h"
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

}  // namespace
}  // namespace brackle
