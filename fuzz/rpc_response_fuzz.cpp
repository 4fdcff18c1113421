// The MCP endpoint's answer: the JSON-RPC envelope, then the tool result printed from it.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "json/in_place.h"
#include "mcp/call.h"
#include "mcp/tool_result.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brackle;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    // The validating pass finds a top-level object's members exactly as the walk over valid text does.
    if (const auto found = json::validated(body); found && json::kindOf(found->value) == json::RawKind::Object) {
        const auto walked = json::objectMembers(found->value);
        FUZZ_CHECK(walked.size() == found->topMembers.size());
        for (std::size_t i = 0; i < walked.size(); ++i) {
            FUZZ_CHECK(walked[i].key == found->topMembers[i].key && walked[i].value == found->topMembers[i].value);
        }
    }
    std::optional<RpcResponse> response = decodeResponse(body);
    if (!response) return 0;
    // The result is kept byte for byte: one JSON value, or nothing.
    if (!response->result.empty()) FUZZ_CHECK(json::isValid(response->result));
    std::ostringstream out;
    printToolResult(out, response->result);
    FUZZ_CHECK(!out.str().empty() && out.str().back() == '\n');
    return 0;
}
