#include "mcp/call.h"

#include <charconv>

#include "auth/bearer_token.h"
#include "core/error.h"
#include "core/text.h"
#include "json/raw_json.h"
#include "json/value_writer.h"
#include "mcp/version_notice.h"
#include "settings/settings.h"

namespace brackle {

namespace {

// The whole exchange, connecting and the body included; the catalogue can be large and a tool
// may take long to answer.
constexpr std::chrono::seconds kCallTimeout{900};
constexpr std::size_t kUnreadableCut = 300;
constexpr std::size_t kStatusCut = 400;
constexpr std::size_t kMessageCut = 300;
// Far above any real answer (a large catalogue is a few megabytes); an answer without end stops here.
constexpr std::size_t kMaxAnswerBytes = std::size_t{256} << 20;

// A JSON integer that fits 64 bits: no fraction, no exponent.
std::optional<std::int64_t> readInteger(std::string_view token) {
    if (token.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
    return value;
}

// Reads "error" into target the way a record reader does: null clears it, an object fills the
// members it names (a repeated "error" adds to the first), anything else is a type error.
bool readError(std::string_view value, std::optional<RpcError>& target) {
    json::RawKind kind = json::kindOf(value);
    if (kind == json::RawKind::Null) {
        target.reset();
        return true;
    }
    if (kind != json::RawKind::Object) return false;
    if (!target) target.emplace();
    for (const auto& member : json::objectMembers(value)) {
        json::RawKind memberKind = json::kindOf(member.value);
        if (memberKind == json::RawKind::Null) continue;
        if (json::stringEquals(member.key, "code")) {
            auto code = memberKind == json::RawKind::Number ? readInteger(member.value) : std::nullopt;
            if (!code) return false;
            target->code = *code;
        } else if (json::stringEquals(member.key, "message")) {
            if (memberKind != json::RawKind::String) return false;
            target->message = json::decodeString(member.value);
        }
    }
    return true;
}

// A line break or other control character in the token would end the Authorization header early
// and let the rest of the token add headers of its own.
void requireSendableToken(std::string_view token) {
    for (unsigned char c : token) {
        if (c < 0x20 || c == 0x7F) {
            throw Error("the bearer token contains control characters and cannot be sent \u2014 "
                        "check BRACKLE_API_KEY or run `brackle login` again");
        }
    }
}

}  // namespace

std::string encodeRequest(const RpcRequest& request) {
    std::string body = "{\"jsonrpc\":";
    json::appendPlainString(body, request.jsonrpc);
    body += ",\"id\":";
    body += std::to_string(request.id);
    body += ",\"method\":";
    json::appendPlainString(body, request.method);
    if (request.params) {
        body += ",\"params\":";
        body += json::writeCompact(*request.params);
    }
    body += '}';
    return body;
}

namespace {

// Where "result" sits in a response body, and the error the body reports.
struct EnvelopeParts {
    std::optional<std::string_view> result;
    std::optional<RpcError> error;
};

std::optional<EnvelopeParts> readEnvelope(std::string_view body) {
    if (!json::isValid(body)) return std::nullopt;
    std::string_view envelope = json::trimJsonSpace(body);
    EnvelopeParts parts;
    json::RawKind kind = json::kindOf(envelope);
    if (kind == json::RawKind::Null) return parts;
    if (kind != json::RawKind::Object) return std::nullopt;
    for (const auto& member : json::objectMembers(envelope)) {
        if (json::stringEquals(member.key, "result")) {
            parts.result = member.value;  // of repeated keys the last wins
        } else if (json::stringEquals(member.key, "error")) {
            if (!readError(member.value, parts.error)) return std::nullopt;
        }
    }
    return parts;
}

}  // namespace

std::optional<RpcResponse> decodeResponse(std::string_view body) {
    std::optional<EnvelopeParts> parts = readEnvelope(body);
    if (!parts) return std::nullopt;
    RpcResponse response;
    if (parts->result) response.result.assign(*parts->result);
    response.error = std::move(parts->error);
    return response;
}

std::string call(Context& ctx, std::string_view method, const std::optional<nlohmann::json>& params) {
    // The bearer token, and the tool's arguments beside it, must not travel in the clear. This is
    // checked before the token is chosen: choosing it may refresh it, which sends the refresh token.
    platform::HttpRequest request;
    request.url = mcpUrl(ctx.env);
    requireProtectedMcpUrl(request.url);
    std::string token = bearerToken(ctx);
    requireSendableToken(token);

    request.method = "POST";
    request.body = encodeRequest(RpcRequest{"2.0", 1, std::string(method), params});
    request.maxResponseBytes = kMaxAnswerBytes;
    request.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    request.timeout = kCallTimeout;
    request.onHeaders = [&ctx](long, const platform::HeaderList& headers) {
        // The notice must never end the exchange: this runs inside the transfer.
        try {
            warnIfOutdated(ctx, platform::firstHeader(headers, "X-Mervane-CLI-Latest"));
        } catch (...) {
        }
    };

    platform::HttpResponse response = ctx.mcpHttp.send(request);
    if (response.status < 200 || response.status > 299) {
        throw Error("control plane returned HTTP " + std::to_string(response.status) + ": " +
                    serverTextLine(response.body, kStatusCut));
    }
    std::optional<EnvelopeParts> parts = readEnvelope(response.body);
    if (!parts) throw Error("unreadable response: " + serverTextLine(response.body, kUnreadableCut));
    // A line break in the message would let the server print a line of its own after "error: ".
    if (parts->error) throw Error(serverTextLine(parts->error->message, kMessageCut));
    if (!parts->result) return {};
    // The result is most of a catalogue's body: cut the body down to it rather than copy it.
    std::size_t start = static_cast<std::size_t>(parts->result->data() - response.body.data());
    std::size_t length = parts->result->size();
    response.body.resize(start + length);
    response.body.erase(0, start);
    return std::move(response.body);
}

}  // namespace brackle
