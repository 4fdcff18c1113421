#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/context.h"

namespace brackle {

// The JSON-RPC request envelope; Params is left out of the body only when it holds no value.
struct rpcRequest {
    std::string JSONRPC = "2.0";
    std::int64_t ID = 1;
    std::string Method;
    std::optional<nlohmann::json> Params;
};

// A JSON-RPC error object; only Message reaches the user.
struct rpcError {
    std::int64_t Code = 0;
    std::string Message;
};

// The response envelope: Result is the raw bytes of "result" ("null" when null, empty when
// absent); Error is set when "error" holds an object.
struct rpcResponse {
    std::string Result;
    std::optional<rpcError> Error;
};

// The request body: {"jsonrpc":..,"id":..,"method":..,"params":..} compact, in that order.
// Throws an Error when the parameters hold a value JSON cannot carry.
std::string encodeRequest(const rpcRequest& request);

// Reads a response body that must be exactly one JSON value; nothing when it is not JSON or a
// member has the wrong type.
std::optional<rpcResponse> decodeResponse(std::string_view body);

// Posts one JSON-RPC request to the MCP endpoint and returns the raw "result" text (empty when
// the response had none). Throws the token, transport, status or JSON-RPC error.
std::string call(Context& ctx, std::string_view method, const std::optional<nlohmann::json>& params);

}  // namespace brackle
