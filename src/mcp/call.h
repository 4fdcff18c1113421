#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/context.h"

namespace brackle {

// Posts one JSON-RPC request to the MCP endpoint and returns the raw "result" text (empty when
// the response had none). Throws the token, transport, status or JSON-RPC error.
std::string call(Context& ctx, std::string_view method, const std::optional<nlohmann::json>& params);

}  // namespace brackle
