/*
 * Answers JSON-RPC posts on one path of a shared HTTP server with results that a test has set.
 * serve() records the request, then tries in order a parse error, a raw answer for the method, the
 * token check, the cached catalogue and finally answerFor(). Results are kept as JSON text and
 * pasted into the answer unparsed, so large ones stay cheap. Setters and handlers share their
 * state under one mutex, which is not recursive. Answers of 4096 bytes or more are compressed when
 * the client accepts gzip.
 */
#include "support/fake_mcp_server.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <zlib.h>

namespace brackle::testing {

namespace {

// Answers below this size go out as they are; compressing them saves nothing worth the time.
constexpr std::size_t kCompressFrom = 4096;
// With a parameter the server library leaves the body alone (it would otherwise compress it with
// brotli at its slowest setting); the fake decides on compression itself.
constexpr const char* kJson = "application/json; charset=utf-8";

// value is inserted as it stands, so it must already be JSON; a broken result goes out broken. The
// id keeps its type: id 7 with member "result" and value "{}" gives
// {"jsonrpc":"2.0","id":7,"result":{}}.
std::string envelope(const nlohmann::json& id, const std::string& member, const std::string& value) {
    return R"({"jsonrpc":"2.0","id":)" + id.dump() + ",\"" + member + "\":" + value + "}";
}

// Built through the JSON library so that quotes in a message, such as a tool name taken from the
// request, are escaped.
std::string errorObject(int code, const std::string& message) {
    return nlohmann::json{{"code", code}, {"message", message}}.dump();
}

bool acceptsGzip(const httplib::Request& req) {
    return req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
}

}  // namespace

// zlib directly rather than the server library's compressor, which exists only in builds of the
// library made with zlib (the static release builds leave it out).
std::string gzipCompress(const std::string& data) {
    // zlib counts its input in a uInt, so a larger size would be cut short by the cast below.
    if (data.size() > std::numeric_limits<uInt>::max()) throw std::runtime_error("gzipCompress: input too large");
    z_stream stream{};
    // 15 window bits plus 16 for the gzip wrapper: what compressing proxies send.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("gzipCompress: deflateInit2 failed");
    }
    // deflateBound() gives the largest possible output for this stream's settings, so it must
    // follow deflateInit2(). With that much room a single deflate() call with Z_FINISH can
    // complete.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    // zlib's input pointer is not const, but deflate() only reads from it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&stream, Z_FINISH);
    // Released before the result is checked, so the throw below leaks nothing. total_out is a
    // field of stream itself and can still be read afterwards.
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("gzipCompress: deflate did not finish");
    out.resize(stream.total_out);
    return out;
}

// The route captures this, so the object must outlive the serving of requests on it.
FakeMcpServer::FakeMcpServer(FakeHttpServer& http, std::string path) : http_(http), path_(std::move(path)) {
    http_.server().Post(path_, [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
}

std::string FakeMcpServer::url() const { return http_.url(path_); }

void FakeMcpServer::setCatalog(std::string result) {
    std::lock_guard<std::mutex> lock(mutex_);
    catalog_ = std::move(result);
    // Both cached answers contain the old catalogue. Empty means not built yet, so the next
    // listing builds them again.
    catalogAnswer_.clear();
    catalogAnswerGzip_.clear();
}

// result is the JSON text of the result member. It takes precedence over the tool handler for this
// tool.
void FakeMcpServer::setToolResult(const std::string& tool, std::string result) {
    std::lock_guard<std::mutex> lock(mutex_);
    toolResults_[tool] = std::move(result);
}

// The handler is called with the mutex held, so calls to it do not overlap, and it must not call
// this object's locking methods, such as requests() or setToolResult(), or it would deadlock.
void FakeMcpServer::setToolHandler(ToolHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    toolHandler_ = std::move(handler);
}

void FakeMcpServer::setRawAnswer(const std::string& method, std::optional<FakeMcpAnswer> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (answer) {
        rawAnswers_[method] = std::move(*answer);
    } else {
        rawAnswers_.erase(method);
    }
}

// The method "" is the default for methods without an entry of their own. An empty version for one
// method suppresses the header there even when a default is set.
void FakeMcpServer::setLatestVersion(std::string version, const std::string& method) {
    std::lock_guard<std::mutex> lock(mutex_);
    latestVersions_[method] = std::move(version);
}

// An empty list turns the token check off.
void FakeMcpServer::setAcceptedTokens(std::vector<std::string> tokens) {
    std::lock_guard<std::mutex> lock(mutex_);
    acceptedTokens_ = std::move(tokens);
}

std::vector<RecordedRequest> FakeMcpServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// Takes no lock of its own, since requests() does. There is one entry per recorded request, ""
// where no method can be read, so positions match those in requests().
std::vector<std::string> FakeMcpServer::methods() const {
    std::vector<std::string> names;
    for (const auto& request : requests()) {
        // The false turns off exceptions: a malformed body gives a discarded value, which is not
        // an object.
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        bool named = body.is_object() && body.contains("method") && body["method"].is_string();
        names.push_back(named ? body["method"].get<std::string>() : std::string());
    }
    return names;
}

int FakeMcpServer::compressedAnswers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return compressedAnswers_;
}

std::string FakeMcpServer::textResult(const std::string& text) {
    // The extra braces make content an array holding one object:
    // {"content":[{"type":"text","text":"hi"}]} for "hi".
    return nlohmann::json{{"content", {{{"type", "text"}, {"text", text}}}}}.dump();
}

// Kept here rather than by the server's logger, which runs only after the answer has gone out:
// a client may read requests() as soon as it has its answer.
void FakeMcpServer::record(const httplib::Request& req) {
    RecordedRequest recorded = RecordedRequest::from(req);
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(recorded));
}

// The caller must hold the lock. With "" set to "2" and "tools/call" set to "3", "tools/list" gets
// "2" and "tools/call" gets "3".
std::string FakeMcpServer::latestVersionFor(const std::string& method) const {
    auto found = latestVersions_.find(method);
    if (found == latestVersions_.end()) found = latestVersions_.find("");
    return found == latestVersions_.end() ? std::string() : found->second;
}

void FakeMcpServer::serve(const httplib::Request& req, httplib::Response& res) {
    // Comes before the lock below because record() takes the same mutex. Malformed requests are
    // thus recorded too.
    record(req);
    auto request = nlohmann::json::parse(req.body, nullptr, false);
    if (!request.is_object() || !request.contains("method") || !request["method"].is_string()) {
        res.status = 400;
        // No id can be relied on in such a request, so the answer carries a null one.
        res.set_content(envelope(nullptr, "error", errorObject(-32700, "parse error")), kJson);
        return;
    }
    const std::string method = request["method"].get<std::string>();
    std::unique_lock<std::mutex> lock(mutex_);
    // Set ahead of the raw answers and the token check, so those answers carry the header too, 401
    // included.
    if (std::string latest = latestVersionFor(method); !latest.empty()) {
        res.set_header("X-Mervane-CLI-Latest", latest);
    }
    // Comes before the token check, so a raw answer reaches clients whatever token they send.
    if (auto raw = rawAnswers_.find(method); raw != rawAnswers_.end()) {
        res.status = raw->second.status;
        for (const auto& [name, value] : raw->second.headers) res.set_header(name, value);
        res.set_content(raw->second.body, raw->second.contentType);
        return;
    }
    if (!acceptedTokens_.empty()) {
        std::string authorization = req.get_header_value("Authorization");
        // The whole header must match: for token "a", exactly "Bearer a".
        bool known = std::any_of(acceptedTokens_.begin(), acceptedTokens_.end(),
                                 [&](const std::string& token) { return authorization == "Bearer " + token; });
        if (!known) {
            res.status = 401;
            res.set_content(R"({"error":"invalid_token","error_description":"unknown or missing API key"})",
                            kJson);
            return;
        }
    }
    const nlohmann::json id = request.contains("id") ? request["id"] : nlohmann::json(nullptr);
    bool gzip = acceptsGzip(req);
    // The cached text includes the id, so it fits only requests with id 1. Listings with another
    // id are built anew by answerFor().
    if (method == "tools/list" && id == 1) {
        // The catalogue can be megabytes: its answer, and its compressed form, are built once.
        if (catalogAnswer_.empty()) catalogAnswer_ = envelope(id, "result", catalog_);
        if (gzip && catalogAnswer_.size() >= kCompressFrom) {
            // Compressed under the lock, but only once until setCatalog() clears it; later
            // requests reuse it.
            if (catalogAnswerGzip_.empty()) catalogAnswerGzip_ = gzipCompress(catalogAnswer_);
            ++compressedAnswers_;
            res.set_header("Content-Encoding", "gzip");
            res.set_content(catalogAnswerGzip_, kJson);
        } else {
            res.set_content(catalogAnswer_, kJson);
        }
        return;
    }
    std::string body = answerFor(method, request);
    bool compress = gzip && body.size() >= kCompressFrom;
    // The counter is guarded by the mutex, so it is raised before unlocking. Compression then
    // works on the local body alone and keeps no other request waiting.
    if (compress) ++compressedAnswers_;
    lock.unlock();
    if (compress) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(gzipCompress(body), kJson);
    } else {
        res.set_content(body, kJson);
    }
}

// The JSON-RPC answer to one request; called with the lock held.
std::string FakeMcpServer::answerFor(const std::string& method, const nlohmann::json& request) {
    const nlohmann::json id = request.contains("id") ? request["id"] : nlohmann::json(nullptr);
    if (method == "tools/list") return envelope(id, "result", catalog_);
    if (method != "tools/call") return envelope(id, "error", errorObject(-32601, "method not found: " + method));
    // Missing params become an empty object, which the check below refuses for having no name.
    const nlohmann::json params = request.value("params", nlohmann::json::object());
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
        return envelope(id, "error", errorObject(-32602, "tools/call needs a tool name"));
    }
    const std::string name = params["name"].get<std::string>();
    // Fixed results come first; without one the handler decides, and without a handler the tool is
    // unknown.
    if (auto fixed = toolResults_.find(name); fixed != toolResults_.end()) return envelope(id, "result", fixed->second);
    if (!toolHandler_) return envelope(id, "error", errorObject(-32602, "unknown tool: " + name));
    nlohmann::json arguments = params.value("arguments", nlohmann::json::object());
    // A handler throws FakeRpcError to answer with an error of its choice. Other exceptions pass
    // through to serve()'s caller, and its unique_lock releases the mutex on the way.
    try {
        return envelope(id, "result", toolHandler_(name, arguments));
    } catch (const FakeRpcError& refusal) {
        return envelope(id, "error", errorObject(refusal.code, refusal.message));
    }
}

}  // namespace brackle::testing
