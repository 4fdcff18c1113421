// The re-indenter, on whatever valid JSON a tool's result holds, and the printing around it.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "json/in_place.h"
#include "json/reindent.h"
#include "mcp/tool_result.h"

namespace {

// The text without white space outside strings: what re-indenting must keep.
std::string squeezed(std::string_view text) {
    std::string out;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            out += c;
            // Copies an escape's two characters together, so that the quote in \" does not end the
            // string. The bounds test covers text that stops right after a backslash.
            if (c == '\\' && i + 1 < text.size()) {
                out += text[++i];
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
            out += c;
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brackle;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::ostringstream printed;
    // Runs before the validity test, so the printer also meets bytes that are not JSON.
    printToolResult(printed, text);
    // Invalid or too deeply nested text ends the run here, since the properties below are promised
    // only within that depth.
    if (!json::isValid(text) || json::nestingDepth(text) > json::kMaxReindentDepth) return 0;
    const std::string laidOut = json::reindent(text);
    FUZZ_CHECK(json::isValid(laidOut));
    FUZZ_CHECK(squeezed(laidOut) == squeezed(text));
    // Laying out text that is already laid out must change nothing.
    FUZZ_CHECK(json::reindent(laidOut) == laidOut);
    FUZZ_CHECK(json::nestingDepth(laidOut) == json::nestingDepth(text));
    return 0;
}
