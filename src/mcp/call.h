#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/padded_bytes.h"
#include "settings/context.h"

namespace brackle {

// The JSON-RPC request envelope; Params is left out of the body only when it holds no value.
struct RpcRequest {
    std::string jsonrpc = "2.0";
    std::int64_t id = 1;
    std::string method;
    std::optional<nlohmann::json> params;
};

// A JSON-RPC error object; only Message reaches the user.
struct RpcError {
    std::int64_t code = 0;
    std::string message;
};

// The response envelope: Result is the raw bytes of "result" ("null" when null, empty when
// absent); Error is set when "error" holds an object.
struct RpcResponse {
    std::string result;
    std::optional<RpcError> error;
};

// The request body: {"jsonrpc":..,"id":..,"method":..,"params":..} compact, in that order.
// Throws an Error when the parameters hold a value JSON cannot carry.
std::string encodeRequest(const RpcRequest& request);

// Reads a response body that must be exactly one JSON value; nothing when it is not JSON or a
// member has the wrong type.
std::optional<RpcResponse> decodeResponse(std::string_view body);

// Posts one JSON-RPC request to the MCP endpoint and returns the raw "result" text (empty when
// the response had none), padded and where it arrived. Throws the token, transport, status or
// JSON-RPC error.
platform::PaddedBytes call(Context& ctx, std::string_view method, const std::optional<nlohmann::json>& params);

}  // namespace brackle
