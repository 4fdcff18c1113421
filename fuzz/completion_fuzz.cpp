// The command lines that the completion scripts hand over: split as a POSIX shell and as PowerShell
// would, the cursor counted in UTF-16 units, and the candidates for them from a small catalogue.
#include <cstddef>
#include <cstdint>
#include <string>

#include "catalog/catalog_json.h"
#include "cli/completion.h"
#include "core/ascii.h"
#include "core/text.h"
#include "fuzz_support.h"
#include "platform/padded_bytes.h"

namespace {

using namespace brackle;

const char kCatalogue[] =
    R"({"tools":[{"name":"get_status","description":"d","inputSchema":{"properties":{"env":{"type":"string","enum":["a b","c"]},)"
    R"("on":{"type":"boolean"},"list":{"type":"array","items":{"enum":[1]}},"settings":{"type":"object"}},"required":["env"]}}]})";

void checkSplit(const SplitLine& split, std::string_view line) {
    FUZZ_CHECK(!split.words.empty());
    FUZZ_CHECK(endsWith(line, split.lastRaw));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const SplitLine posix = splitPosixLine(line);
    checkSplit(posix, line);
    checkSplit(splitPowerShellLine(line), line);
    const std::size_t units = size > 0 ? data[0] : 0;
    FUZZ_CHECK(utf16PositionToBytes(line, units) <= line.size() + units);

    const platform::PaddedBytes text{std::string(kCatalogue)};
    const CatalogForCommand catalog = decodeCatalogSummary(text.view(), posix.words.size() > 1 ? posix.words[1] : "",
                                                           ToolText::NamesAndDescriptions);
    CompletionSources sources;
    sources.catalog = &catalog;
    sources.commands = summarizeCommands(catalog.names);
    sources.organizations = {"acme"};
    std::vector<std::string> words(posix.words.begin() + (posix.words.size() > 1 ? 1 : 0), posix.words.end());
    (void)completeWords(sources, words);

    // Any text bash is given for a value reads back, through the splitter, as that value.
    if (!hasAsciiControl(line)) {
        for (const PosixQuote quote : {PosixQuote::None, PosixQuote::Single, PosixQuote::Double}) {
            const std::optional<std::string> written = bashText(line, quote);
            if (!written) continue;
            const std::string mark = quote == PosixQuote::Single ? "'" : quote == PosixQuote::Double ? "\"" : "";
            FUZZ_CHECK(splitPosixLine("x " + mark + *written + mark).words.back() == line);
        }
    }

    // The entry point itself never throws and never fails, whatever the line.
    fuzz::StringRun run;
    run.ctx.paths.cache = "/nonexistent/brackle-fuzz/tools.json";
    runCompletion(run.ctx, {"bash", " =:'\"", line});
    run.ctx.env.set("BRACKLE_COMPLETION_LINE", line);
    runCompletion(run.ctx, {"powershell", std::to_string(units)});
    FUZZ_CHECK(run.err.str().empty());
    return 0;
}
