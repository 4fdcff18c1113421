#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http.h"

namespace brackle::testing {

// A fixed HTTP answer that replaces the endpoint's own for one method.
struct FakeMcpAnswer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string contentType = "application/json; charset=utf-8";
};

// Thrown by a tool handler to answer with a JSON-RPC error object.
struct FakeRpcError {
    int code = -32000;
    std::string message;
};

// An MCP endpoint on a FakeHttpServer: JSON-RPC 2.0 over POST, tools/list from a configured
// catalogue, tools/call from fixed results or a handler. Construct it before http.start(); its
// route lives on the shared server beside any other fake. Every setter is safe to call while
// requests are being served.
//
// Large answers are gzip-compressed when the client accepts gzip (the catalogue once, then
// reused), as a production endpoint behind a compressing proxy would send them.
class FakeMcpServer {
public:
    using ToolHandler = std::function<std::string(const std::string& name, const nlohmann::json& arguments)>;

    explicit FakeMcpServer(FakeHttpServer& http, std::string path = "/v1/mcp");
    FakeMcpServer(const FakeMcpServer&) = delete;
    FakeMcpServer& operator=(const FakeMcpServer&) = delete;

    // The endpoint's URL.
    std::string url() const;

    // The raw JSON of the tools/list result, such as {"tools":[...]}.
    void setCatalog(std::string result);
    // The raw JSON of the tools/call result for one tool name.
    void setToolResult(const std::string& tool, std::string result);
    // Computes the result of a tool that has no fixed result; may throw FakeRpcError.
    void setToolHandler(ToolHandler handler);
    // Answers every request for method with this, as is (nullopt restores the endpoint's own).
    void setRawAnswer(const std::string& method, std::optional<FakeMcpAnswer> answer);
    // The X-Mervane-CLI-Latest header on every answer to method ("" for every method); an empty
    // version sends no header.
    void setLatestVersion(std::string version, const std::string& method = "");
    // Only these bearer tokens are accepted (any token when empty); others get HTTP 401.
    void setAcceptedTokens(std::vector<std::string> tokens);

    // Every request received at the endpoint, in arrival order.
    std::vector<RecordedRequest> requests() const;
    // The "method" of every request, in arrival order ("" for a body that is not JSON-RPC).
    std::vector<std::string> methods() const;
    // How many answers went out gzip-compressed.
    int compressedAnswers() const;

    // A tools/call result whose one text item holds text.
    static std::string textResult(const std::string& text);

private:
    FakeHttpServer& http_;
    std::string path_;
    mutable std::mutex mutex_;
    std::string catalog_ = R"({"tools":[]})";
    std::string catalogAnswer_, catalogAnswerGzip_;  // the whole tools/list body, built on demand
    std::map<std::string, std::string> toolResults_;
    ToolHandler toolHandler_;
    std::map<std::string, FakeMcpAnswer> rawAnswers_;
    std::map<std::string, std::string> latestVersions_;
    std::vector<std::string> acceptedTokens_;
    std::vector<RecordedRequest> requests_;
    int compressedAnswers_ = 0;

    void serve(const httplib::Request& req, httplib::Response& res);
    void record(const httplib::Request& req);
    std::string answerFor(const std::string& method, const nlohmann::json& request);
    std::string latestVersionFor(const std::string& method) const;
};

// The gzip form of data.
std::string gzipCompress(const std::string& data);

}  // namespace brackle::testing
