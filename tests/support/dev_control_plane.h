#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_mcp_server.h"

namespace brackle::testing {

// The API key the development control plane accepts unless told otherwise.
inline constexpr const char* kDevApiKey = "mrv_dev_local";

// The development control plane's tools as a tools/list result: list_zarns, get_release_status,
// browser_check, promote, query_logs, set_env_vars, scale_zarn, list_oauth_connections and
// revoke_oauth_connection.
std::string devCatalog();

// The tools/call result of one development tool: one text item holding a JSON document built
// from the arguments. Refusals (bad pins, unknown tool) throw FakeRpcError.
std::string devToolResult(const std::string& name, const nlohmann::json& arguments);

// A catalogue of count generated tools ("bench_tool_0001", ...), each with 12 properties of
// every type and long descriptions: about 3 KB of JSON per tool.
std::string generatedCatalog(int count);

// A result for any tool that echoes its name and arguments.
std::string echoToolResult(const std::string& name, const nlohmann::json& arguments);

// Serves the development tools (or generatedTools generated ones, when above 0) on mcp,
// accepting only apiKey.
void serveDevTools(FakeMcpServer& mcp, const std::string& apiKey, int generatedTools = 0);

}  // namespace brackle::testing
