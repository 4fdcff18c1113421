// Flag parsing and value coercion with the JSON-flag diagnostics. The input is the text of
// standard input, then the arguments, separated by NUL bytes; the tool's schema holds every type.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "flags/args.h"
#include "flags/coerce.h"
#include "fuzz_support.h"
#include "json/arguments_writer.h"

namespace {

using namespace brackle;

// Builds one property of the given type, leaving its last two fields empty. Only the list types
// below pass an element schema, and any_list passes none, so a null items pointer gets exercised
// as well.
PropSchema typed(std::string type, std::shared_ptr<PropSchema> items = nullptr) {
    return PropSchema{std::move(type), std::move(items), "", ""};
}

const Tool& schemaOfEveryKind() {
    // A function-local static is built on the first call and then shared by each later run, so the
    // returned reference stays valid and no run pays for the schema again.
    static const Tool t{
        "promote", "",
        ToolSchema{"object",
                   std::map<std::string, PropSchema>{
                       {"zarn_id", typed("string")},
                       {"count", typed("integer")},
                       {"ratio", typed("number")},
                       {"dry_run", typed("boolean")},
                       {"tags", typed("array", std::make_shared<PropSchema>(typed("string")))},
                       {"ports", typed("array", std::make_shared<PropSchema>(typed("integer")))},
                       {"checks", typed("array", std::make_shared<PropSchema>(typed("object")))},
                       {"any_list", typed("array")},
                       {"env", typed("object")},
                       {"when", typed("date-time")},
                   },
                   std::vector<std::string>{"zarn_id", "checks"}}};
    // zarn_id and checks are required, so an input that sets neither of them leads on to the
    // missing-flag message.
    return t;
}

// Returns one part more than there are NUL bytes, so the result is never empty and the caller may
// take front() unchecked. Neighbouring separators give empty parts: "a", NUL, NUL, "b" reads as
// "a", "", "b".
std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\0', start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// A companion flag reads a file: here it always reads standard input, so that no input can make
// the target open a device or a path of the machine.
void readOnlyStandardInput(std::vector<std::string>& args) {
    // An argument counts as soon as "file" stands anywhere in it. "--env-file=x" becomes
    // "--env-file=-", while "--env-file" followed by "x" has the "x" replaced. As the last
    // argument without "=", it has no value to replace and stays as it is.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].find("file") == std::string::npos) continue;
        if (auto equals = args[i].find('='); equals != std::string::npos) {
            args[i] = args[i].substr(0, equals) + "=-";
        } else if (i + 1 < args.size()) {
            args[++i] = "-";
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> parts = split(std::string_view(reinterpret_cast<const char*>(data), size));
    fuzz::StringRun run(parts.front());
    // The first part has become standard input, and the remaining ones may be none at all, which
    // leaves args empty.
    std::vector<std::string> args(parts.begin() + 1, parts.end());
    readOnlyStandardInput(args);
    const Tool& t = schemaOfEveryKind();
    try {
        // An Error is a proper answer to bad flags and is swallowed below. Other exceptions leave
        // the target and stop the run.
        ToolArguments arguments = parseArgs(run.ctx, t, args);
        FUZZ_CHECK(arguments.is_object());
        (void)json::writeCompact(arguments);
        std::vector<std::string> missing = missingRequired(t, arguments);
        if (!missing.empty()) (void)missingRequiredError(t, missing);
    } catch (const Error&) {
    }
    // Hands the first two arguments straight to coercion as flag name and value, so pairs that
    // parseArgs would turn down get there too. The message builders after the try block are
    // expected not to throw.
    if (args.size() >= 2) {
        try {
            (void)json::writeCompact(coerce(t, args[0], args[1]));
        } catch (const Error&) {
        }
        (void)jsonFlagError(args[0], args[1], "object", kObjectExample);
        (void)jsonFlagError(args[0], args[1], "array", kArrayExample);
        (void)unescapeShellQuotes(args[1]);
        (void)quotesStripped(args[1]);
    }
    return 0;
}
