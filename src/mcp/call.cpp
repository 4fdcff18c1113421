#include "mcp/call.h"

#include <charconv>

#include "auth/bearer_token.h"
#include "core/ascii.h"
#include "core/error.h"
#include "core/terminal_text.h"
#include "core/text.h"
#include "json/in_place.h"
#include "json/arguments_writer.h"
#include "json/record.h"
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

const std::vector<json::InPlaceField<RpcError>>& errorFields() {
    static const std::vector<json::InPlaceField<RpcError>> fields = {
        {"code",
         [](std::string_view value, RpcError& error) {
             json::RawKind kind = json::kindOf(value);
             if (kind == json::RawKind::Null) return true;
             auto code = kind == json::RawKind::Number ? readInteger(value) : std::nullopt;
             if (code) error.code = *code;
             return code.has_value();
         }},
        {"message",
         [](std::string_view value, RpcError& error) {
             json::RawKind kind = json::kindOf(value);
             if (kind == json::RawKind::String) error.message = json::decodeString(value);
             return kind == json::RawKind::String || kind == json::RawKind::Null;
         }},
    };
    return fields;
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
    return json::readInPlace(value, errorFields(), *target);
}

// A line break or other control character in the token would end the Authorization header early
// and let the rest of the token add headers of its own.
void requireSendableToken(std::string_view token) {
    if (hasAsciiControl(token)) {
        throw Error("the bearer token contains control characters and cannot be sent \u2014 "
                    "check BRACKLE_API_KEY or run `brackle login` again");
    }
}

const std::vector<json::Field<RpcRequest>>& requestFields() {
    using json::Presence;
    static const std::vector<json::Field<RpcRequest>> fields = {
        json::stringField<RpcRequest>("jsonrpc", &RpcRequest::jsonrpc, Presence::Always),
        {"id", {},
         [](json::ObjectWriter& out, std::string_view key, const RpcRequest& request) {
             out.raw(key, std::to_string(request.id));
         }},
        json::stringField<RpcRequest>("method", &RpcRequest::method, Presence::Always),
        {"params", {},
         [](json::ObjectWriter& out, std::string_view key, const RpcRequest& request) {
             if (request.params) out.raw(key, json::writeCompact(*request.params));
         }},
    };
    return fields;
}

// Where "result" sits in a response body, and the error the body reports.
struct EnvelopeParts {
    std::optional<std::string_view> result;
    std::optional<RpcError> error;
};

const std::vector<json::InPlaceField<EnvelopeParts>>& envelopeFields() {
    static const std::vector<json::InPlaceField<EnvelopeParts>> fields = {
        {"result",
         [](std::string_view value, EnvelopeParts& parts) {
             parts.result = value;
             return true;
         }},
        {"error", [](std::string_view value, EnvelopeParts& parts) { return readError(value, parts.error); }},
    };
    return fields;
}

// One pass over the body checks it and finds the envelope's members; the result, most of a
// catalogue's body, is not walked again.
std::optional<EnvelopeParts> readEnvelope(std::string_view body) {
    const std::optional<json::ValidatedText> envelope = json::validated(body);
    if (!envelope) return std::nullopt;
    EnvelopeParts parts;
    json::RawKind kind = json::kindOf(envelope->value);
    if (kind == json::RawKind::Null) return parts;
    if (kind != json::RawKind::Object) return std::nullopt;
    if (!json::readInPlace(envelope->topMembers, envelopeFields(), parts)) return std::nullopt;
    return parts;
}

}  // namespace

std::string encodeRequest(const RpcRequest& request) {
    return json::writeRecord(requestFields(), request, json::Escaping::Plain);
}

std::optional<RpcResponse> decodeResponse(std::string_view body) {
    std::optional<EnvelopeParts> parts = readEnvelope(body);
    if (!parts) return std::nullopt;
    RpcResponse response;
    if (parts->result) response.result.assign(*parts->result);
    response.error = std::move(parts->error);
    return response;
}

platform::PaddedBytes call(Context& ctx, std::string_view method, const std::optional<nlohmann::json>& params) {
    // The bearer token, and the tool's arguments beside it, must not travel in the clear. This is
    // checked before the token is chosen: choosing it may refresh it, which sends the refresh token.
    platform::HttpRequest request;
    request.url = mcpUrl(ctx.env);
    if (ctx.trace) ctx.trace.line("mcp: " + std::string(method));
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
    // The result is most of a catalogue's body: the body is narrowed to it, not copied or moved.
    response.body.narrow(*parts->result);
    return std::move(response.body);
}

}  // namespace brackle
