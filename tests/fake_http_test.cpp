#include <gtest/gtest.h>

#include "core/error.h"
#include "platform/http_client.h"
#include "support/fake_http.h"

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

TEST(FormEncode, SortsKeysAndEscapes) {
    EXPECT_EQ(platform::formEncode({{"b", "x y"}, {"a", "http://127.0.0.1:5/cb?q=1&r"}, {"c", "~-._"}}),
              "a=http%3A%2F%2F127.0.0.1%3A5%2Fcb%3Fq%3D1%26r&b=x+y&c=~-._");
}

}  // namespace
}  // namespace brackle
