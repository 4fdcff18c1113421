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
bool readError(std::string_view value, std::optional<rpcError>& target) {
    json::rawKind kind = json::kindOf(value);
    if (kind == json::rawKind::Null) {
        target.reset();
        return true;
    }
    if (kind != json::rawKind::Object) return false;
    if (!target) target.emplace();
    for (const auto& member : json::objectMembers(value)) {
        json::rawKind memberKind = json::kindOf(member.Value);
        if (memberKind == json::rawKind::Null) continue;
        if (json::stringEquals(member.Key, "code")) {
            auto code = memberKind == json::rawKind::Number ? readInteger(member.Value) : std::nullopt;
            if (!code) return false;
            target->Code = *code;
        } else if (json::stringEquals(member.Key, "message")) {
            if (memberKind != json::rawKind::String) return false;
            target->Message = json::decodeString(member.Value);
        }
    }
    return true;
}

// Server text for the terminal: control characters other than line feed and tab are shown as
// escapes, so that a response cannot move the cursor, recolour or retitle the user's terminal.
std::string terminalSafe(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                  static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c1) {
            auto code = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[code >> 4];
            out += kHex[code & 0xF];
        } else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

bool isLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    if (!startsWith(host, "127.")) return false;
    return host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// The bearer token must not travel in the clear: https anywhere, plain http only to this machine.
void requireProtectedEndpoint(std::string_view url) {
    std::size_t schemeEnd = url.find("://");
    std::string scheme = schemeEnd == std::string_view::npos ? std::string() : lowered(url.substr(0, schemeEnd));
    if (scheme == "https") return;
    if (scheme == "http") {
        std::string_view authority = url.substr(schemeEnd + 3);
        authority = authority.substr(0, authority.find_first_of("/?#"));
        if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        std::string_view host = authority;
        if (startsWith(host, "[")) {
            host = host.substr(0, host.find(']') + 1);
        } else {
            host = host.substr(0, host.find(':'));
        }
        if (isLoopbackHost(lowered(host))) return;
    }
    throw Error("the MCP endpoint must be an https URL (plain http only for localhost) \u2014 check BRACKLE_MCP_URL");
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

std::string encodeRequest(const rpcRequest& request) {
    std::string body = "{\"jsonrpc\":";
    json::appendPlainString(body, request.JSONRPC);
    body += ",\"id\":";
    body += std::to_string(request.ID);
    body += ",\"method\":";
    json::appendPlainString(body, request.Method);
    if (request.Params) {
        body += ",\"params\":";
        body += json::writeCompact(*request.Params);
    }
    body += '}';
    return body;
}

namespace {

// Where "result" sits in a response body, and the error the body reports.
struct envelopeParts {
    std::optional<std::string_view> Result;
    std::optional<rpcError> Error;
};

std::optional<envelopeParts> readEnvelope(std::string_view body) {
    if (!json::isValid(body)) return std::nullopt;
    std::string_view envelope = json::trimJsonSpace(body);
    envelopeParts parts;
    json::rawKind kind = json::kindOf(envelope);
    if (kind == json::rawKind::Null) return parts;
    if (kind != json::rawKind::Object) return std::nullopt;
    for (const auto& member : json::objectMembers(envelope)) {
        if (json::stringEquals(member.Key, "result")) {
            parts.Result = member.Value;  // of repeated keys the last wins
        } else if (json::stringEquals(member.Key, "error")) {
            if (!readError(member.Value, parts.Error)) return std::nullopt;
        }
    }
    return parts;
}

}  // namespace

std::optional<rpcResponse> decodeResponse(std::string_view body) {
    std::optional<envelopeParts> parts = readEnvelope(body);
    if (!parts) return std::nullopt;
    rpcResponse response;
    if (parts->Result) response.Result.assign(*parts->Result);
    response.Error = std::move(parts->Error);
    return response;
}

std::string call(Context& ctx, std::string_view method, const std::optional<nlohmann::json>& params) {
    std::string token = bearerToken(ctx);
    requireSendableToken(token);

    platform::HttpRequest request;
    request.method = "POST";
    request.url = mcpUrl(ctx.env);
    request.body = encodeRequest(rpcRequest{"2.0", 1, std::string(method), params});
    requireProtectedEndpoint(request.url);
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
                    terminalSafe(cutBytes(response.body, kStatusCut)));
    }
    std::optional<envelopeParts> parts = readEnvelope(response.body);
    if (!parts) throw Error("unreadable response: " + terminalSafe(cutBytes(response.body, kUnreadableCut)));
    if (parts->Error) throw Error(terminalSafe(parts->Error->Message));
    if (!parts->Result) return {};
    // The result is most of a catalogue's body: cut the body down to it rather than copy it.
    std::size_t start = static_cast<std::size_t>(parts->Result->data() - response.body.data());
    std::size_t length = parts->Result->size();
    response.body.resize(start + length);
    response.body.erase(0, start);
    return std::move(response.body);
}

}  // namespace brackle
